#pragma once
// The window's layout: every control with its place, font, default text and
// the parameter it shows or names. Captions and list items of parameters come
// from the register map. No toolkit here.

#include <string_view>

namespace corvanta {

// Pixel sizes at 96 dpi of the three point sizes the window uses.
enum class FontSize {
    Large = 29,   // 21.75 pt
    Medium = 24,  // 18 pt
    Small = 21,   // 15.75 pt
};

enum class ControlKind { Label, Text, List, Button };

struct ControlDesign {
    const char* name;
    ControlKind kind;
    // The default text of a field or list, or the caption; nullptr where the
    // caption is the parameter's own.
    const char* text;
    // The first register of the parameter that a field shows or a caption
    // names; -1 for none.
    int parameter;
    int left;
    int top;
    int width;
    int height;
    FontSize size;
    bool bold;
    // The control whose caption names this one to assistive technology; none
    // for captions and buttons, which are named by their own text.
    const char* captionedBy;
    bool visible;
};

namespace layout {
inline constexpr bool B = true;
inline constexpr bool R = false;
inline constexpr FontSize L = FontSize::Large;
inline constexpr FontSize M = FontSize::Medium;
inline constexpr FontSize S = FontSize::Small;
}  // namespace layout

// In creation order; pixels of the client area.
inline constexpr ControlDesign kControls[] = {
    {"Label18", ControlKind::Label, "", -1, 24, 32, 497, 33, layout::S, layout::B, nullptr, true},
    {"Label1", ControlKind::Label, "端口号", -1, 24, 88, 81, 33, layout::S, layout::B, nullptr, true},
    {"Combo1", ControlKind::List, "Combo1", -1, 112, 88, 105, 29, layout::S, layout::R, "Label1", true},
    {"Label7", ControlKind::Label, nullptr, 0, 264, 88, 129, 33, layout::L, layout::B, nullptr, true},
    {"Text1", ControlKind::Text, "1", 0, 416, 88, 113, 37, layout::L, layout::R, "Label7", true},
    {"Label8", ControlKind::Label, nullptr, 11, 632, 88, 105, 33, layout::L, layout::B, nullptr, true},
    {"Text2", ControlKind::Text, "4096", 11, 752, 88, 161, 37, layout::L, layout::R, "Label8", true},
    {"Command1", ControlKind::Button, "打开串口", -1, 56, 144, 129, 57, layout::M, layout::B, nullptr, true},
    {"Label2", ControlKind::Label, nullptr, 1, 232, 144, 161, 33, layout::L, layout::B, nullptr, true},
    {"Combo2", ControlKind::List, "115200", 1, 416, 144, 113, 37, layout::L, layout::R, "Label2", true},
    {"Label9", ControlKind::Label, nullptr, 13, 632, 144, 105, 33, layout::L, layout::B, nullptr, true},
    {"Text3", ControlKind::Text, "4096", 13, 752, 144, 161, 37, layout::L, layout::R, "Label9", true},
    {"Label11", ControlKind::Label, nullptr, 2, 288, 200, 105, 33, layout::L, layout::B, nullptr, true},
    {"Combo8", ControlKind::List, "无校验", 2, 416, 200, 113, 37, layout::L, layout::R, "Label11", true},
    {"Label10", ControlKind::Label, nullptr, 7, 576, 200, 161, 33, layout::L, layout::B, nullptr, true},
    {"Text4", ControlKind::Text, "3600", 7, 752, 200, 161, 37, layout::L, layout::R, "Label10", true},
    {"Command2", ControlKind::Button, "读取参数", -1, 56, 224, 129, 57, layout::M, layout::B, nullptr, true},
    {"Label3", ControlKind::Label, nullptr, 3, 264, 256, 129, 33, layout::L, layout::B, nullptr, true},
    {"Combo3", ControlKind::List, "主动", 3, 416, 256, 113, 37, layout::L, layout::R, "Label3", true},
    {"Label13", ControlKind::Label, nullptr, 9, 600, 256, 137, 33, layout::L, layout::B, nullptr, true},
    {"Text5", ControlKind::Text, "3276", 9, 752, 256, 161, 37, layout::L, layout::R, "Label13", true},
    {"Command3", ControlKind::Button, "保存配置", -1, 56, 304, 129, 49, layout::M, layout::B, nullptr, true},
    {"Label4", ControlKind::Label, nullptr, 4, 264, 312, 129, 33, layout::L, layout::B, nullptr, true},
    {"Combo4", ControlKind::List, "多圈", 4, 416, 312, 113, 37, layout::L, layout::R, "Label4", true},
    {"Label14", ControlKind::Label, nullptr, 10, 600, 312, 129, 33, layout::L, layout::B, nullptr, true},
    {"Text6", ControlKind::Text, "0", 10, 752, 320, 161, 37, layout::L, layout::R, "Label14", true},
    {"Label5", ControlKind::Label, nullptr, 5, 264, 368, 129, 33, layout::L, layout::B, nullptr, true},
    {"Combo5", ControlKind::List, "往复", 5, 416, 368, 113, 37, layout::L, layout::R, "Label5", true},
    {"Label15", ControlKind::Label, nullptr, 15, 600, 368, 121, 33, layout::L, layout::B, nullptr, true},
    {"Text7", ControlKind::Text, "4096", 15, 752, 368, 161, 37, layout::L, layout::R, "Label15", true},
    {"Label6", ControlKind::Label, nullptr, 6, 264, 424, 129, 33, layout::L, layout::B, nullptr, true},
    {"Combo6", ControlKind::List, "顺时针", 6, 416, 424, 113, 37, layout::L, layout::R, "Label6", true},
    {"Label16", ControlKind::Label, nullptr, 17, 600, 424, 121, 33, layout::L, layout::B, nullptr, true},
    {"Text8", ControlKind::Text, "0", 17, 752, 424, 161, 37, layout::L, layout::R, "Label16", true},
    {"Label17", ControlKind::Label, nullptr, 21, 248, 496, 145, 33, layout::L, layout::B, nullptr, true},
    {"Text10", ControlKind::Text, "0", 21, 416, 496, 289, 37, layout::L, layout::R, "Label17", true},
    {"Command4", ControlKind::Button, nullptr, 19, 248, 560, 129, 41, layout::L, layout::B, nullptr, true},
    {"Text9", ControlKind::Text, "0", 19, 416, 560, 289, 33, layout::L, layout::R, "Command4", true},
    // Never shown: the DAC resolution is only read from the device.
    {"Label12", ControlKind::Label, nullptr, 8, 768, 560, 145, 33, layout::L, layout::B, nullptr, false},
    {"Combo7", ControlKind::List, "12位", 8, 784, 496, 113, 37, layout::L, layout::R, "Label12", false},
};

// Keyboard order among the controls that take focus.
inline constexpr const char* kTabOrder[] = {
    "Combo1", "Command1", "Combo2", "Text1", "Text2", "Combo3", "Combo4",
    "Combo5", "Combo6", "Text3", "Text4", "Text5", "Text6", "Text7",
    "Text8", "Text9", "Command2", "Command3", "Text10", "Command4", "Combo8",
};

// The design of the control of that name; nullptr for none.
constexpr const ControlDesign* FindDesign(std::string_view name)
{
    for (const ControlDesign& design : kControls) {
        if (name == design.name) {
            return &design;
        }
    }
    return nullptr;
}

}  // namespace corvanta
