/*
 * Keeps a list box's text and its selected index in step, in memory, and starts the set of
 * controls with the timer intervals, gathering them into one bundle for the link.
 */
#include "tools/cli/HeadlessControls.h"

#include <chrono>

namespace corvanta::cli {

using namespace std::chrono_literals;

void MemoryListBox::SetText(std::string_view text)
{
    text_ = std::string(text);
    index_ = -1;
}

// An index of -1 clears the selection and the text; with three items, 3 is refused and nothing
// changes.
bool MemoryListBox::SetListIndex(int index)
{
    if (index < -1 || index >= ListCount()) {
        return false;
    }
    index_ = index;
    text_ = index < 0 ? std::string{} : items_[static_cast<std::size_t>(index)];
    return true;
}

void MemoryListBox::Clear()
{
    items_.clear();
    text_.clear();
    index_ = -1;
}

// The window's intervals.
HeadlessControls::HeadlessControls()
    : Timer1(50ms), Timer2(200ms), Timer3(5000ms),
      controls{Command1, Command2, Command3, Command4, Combo1, Combo2, Combo3, Combo4, Combo5,
               Combo6,   Combo7,   Combo8,   Text1,   Text2,  Text3,  Text4,  Text5,  Text6,
               Text7,    Text8,    Text9,    Text10,  Label18, Timer1, Timer2, Timer3, messageBox}
{
}

}  // namespace corvanta::cli
