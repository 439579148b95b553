// The station window offscreen: the plan table's rules, and lines
// commissioning simulated units on pseudo-terminals with a record.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>
#include <string>
#include <vector>

#include "tools/cli/Values.h"
#include "tools/encoder-sim/SimulatedLine.h"
#include "tools/station/StationWindow.h"
#include "tools/station/Translation.h"

namespace corvanta::station {
namespace {

// Long enough for a unit's whole save on a pseudo-terminal.
constexpr int kUnitWaitMs = 5000;

// Each test gets its own window, and widgets are reached by object name or accessible name. The
// plan table's columns are 0 caption, 1 key, 2 value and 3 rule; tiles carry their port as
// accessible name.
class StationWindowTest : public ::testing::Test {
protected:
    QTableWidget* Table(const char* name) const { return window.findChild<QTableWidget*>(name); }
    // The key column is searched because it stays the same in each language, unlike the caption.
    // SetValue and Rule use the row unchecked, and item() gives null for row -1, so they may be
    // called only with keys the table has.
    int PlanRow(const QString& key) const
    {
        QTableWidget* plan = Table("plan");
        for (int row = 0; row < plan->rowCount(); ++row) {
            if (plan->item(row, 1)->text() == key) {
                return row;
            }
        }
        return -1;
    }
    // Callers read the rule or the plan right afterwards without running the event loop, so the
    // window has to check the value within setText.
    void SetValue(const QString& key, const QString& text) { Table("plan")->item(PlanRow(key), 2)->setText(text); }
    QString Rule(const QString& key) const { return Table("plan")->item(PlanRow(key), 3)->text(); }
    // Accessible names are translated, so the English names used with this fixture hold only while
    // no translation is installed. Null when no button has the name.
    QPushButton* Button(const QString& name) const
    {
        for (QPushButton* button : window.findChildren<QPushButton*>()) {
            if (button->accessibleName() == name) {
                return button;
            }
        }
        return nullptr;
    }
    std::vector<QFrame*> Tiles() const
    {
        std::vector<QFrame*> tiles;
        for (QFrame* frame : window.findChildren<QFrame*>("tile")) {
            tiles.push_back(frame);
        }
        return tiles;
    }
    // The text starts with the state word and a semicolon, followed by counts such as "done 1,
    // failed 0". For an unknown port "no tile" comes back, which matches no state and shows up
    // readably in a failed wait.
    QString Description(const std::string& port) const
    {
        for (QFrame* tile : Tiles()) {
            if (tile->accessibleName().toStdString() == port) {
                return tile->accessibleDescription();
            }
        }
        return "no tile";
    }
    QString Path(const char* name) const { return dir.filePath(name); }
    QLineEdit* SerialField(const std::string& port) const
    {
        for (QFrame* tile : Tiles()) {
            if (tile->accessibleName().toStdString() == port) {
                return tile->findChild<QLineEdit*>("serial");
            }
        }
        return nullptr;
    }

    // Declared before the window, so destroyed after it: the directory is still there while the
    // window goes.
    QTemporaryDir dir;
    StationWindow window;
};

TEST_F(StationWindowTest, ButtonsAreNamed)
{
    for (const char* name : {"Start", "Stop", "Open plan", "Save plan"}) {
        EXPECT_NE(Button(name), nullptr) << name;
    }
}

TEST_F(StationWindowTest, BadValueIsMarkedWhereItIsWithItsRule)
{
    // 5 is within the rule and serves as the control: only the row with 70000, above 65535, may be
    // marked.
    SetValue("address", "5");
    SetValue("resolution", "70000");
    EXPECT_TRUE(Rule("resolution").contains("65535")) << Rule("resolution").toStdString();
    EXPECT_TRUE(Rule("resolution").startsWith("bad")) << Rule("resolution").toStdString();
    EXPECT_FALSE(Rule("address").startsWith("bad"));
    // One bad row is enough to leave the whole plan empty, and with it both saving and starting
    // are refused.
    EXPECT_FALSE(window.Plan());
    QString error;
    EXPECT_FALSE(window.SavePlan(Path("plan.json"), error));
    EXPECT_FALSE(window.Start(error));
    EXPECT_FALSE(window.Running());

    // Mended, the mark goes and the plan holds both values.
    SetValue("resolution", "4096");
    EXPECT_FALSE(Rule("resolution").startsWith("bad"));
    // The cell takes the register map's own Chinese item with no translation installed. It is the
    // second item, so register 6 gets 1.
    SetValue("direction", "逆时针");
    const std::optional<Values> plan = window.Plan();
    ASSERT_TRUE(plan);
    // Rows left blank add nothing: only address (0), direction (6) and resolution (7) are in the
    // plan.
    EXPECT_EQ(*plan, (Values{{0, 5}, {6, 1}, {7, 4096}}));
}

TEST_F(StationWindowTest, PlanSavedIsThePlanOpened)
{
    SetValue("address", "9");
    SetValue("parity", "odd");
    SetValue("upper_limit", "70000");
    QString error;
    ASSERT_TRUE(window.SavePlan(Path("plan.json"), error)) << error.toStdString();
    // The file keeps the register map's keys and items.
    QFile file(Path("plan.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString json = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(json.contains("\"parity\"")) << json.toStdString();
    // 70000 is too much for resolution but fits here, and it stays whole under key 15 instead of
    // being split into 16-bit halves. Odd parity is stored as its number, 1.
    EXPECT_EQ(cli::ParseJsonFile(Path("plan.json")).values, (Values{{0, 9}, {2, 1}, {15, 70000}}));

    // A second window has none of the values typed above, so equal plans can come only from the
    // file.
    StationWindow other;
    ASSERT_TRUE(other.OpenPlan(Path("plan.json"), error)) << error.toStdString();
    EXPECT_EQ(other.Plan(), window.Plan());
}

// The window's language for the time of a test.
class InLanguage {
public:
    // Both tests create this before their window, so that the window builds its texts in the
    // language. Being destroyed in reverse order, the window is gone before the translator is
    // removed.
    explicit InLanguage(QLocale::Language language)
    {
        EXPECT_TRUE(LoadTranslation(translator, QLocale(language)));
        QCoreApplication::installTranslator(&translator);
    }
    ~InLanguage() { QCoreApplication::removeTranslator(&translator); }
    // The application keeps the translator's address, so the object must stay where it was
    // installed.
    InLanguage(const InLanguage&) = delete;
    InLanguage& operator=(const InLanguage&) = delete;

private:
    QTranslator translator;
};

TEST(StationLanguage, EnglishShowsTheRegisterMapInEnglishAndFilesKeepItsItems)
{
    const InLanguage english(QLocale::English);
    // Every caption and item in Chinese has its English.
    const auto english_of = [](const char* context, std::string_view text) {
        // translate() needs a terminated string, which a string_view does not promise; hence the
        // copy.
        const std::string source(text);
        return QCoreApplication::translate(context, source.c_str());
    };
    for (const Parameter& parameter : Parameters()) {
        const QString caption = english_of("Parameters", parameter.caption);
        // translate() returns the source text when it finds no translation, so a missing one shows
        // as a first character of 128 or above. Items are held only to that limit, not to being a
        // letter, so one starting with a digit passes.
        EXPECT_TRUE(caption.front().isLetter() && caption.front().unicode() < 128) << parameter.key;
        for (const std::string_view item : parameter.items) {
            const QString shown = english_of("Items", item);
            EXPECT_LT(shown.front().unicode(), 128) << item;
        }
    }

    StationWindow window;
    auto* plan = window.findChild<QTableWidget*>("plan");
    int direction = -1;
    for (int row = 0; row < plan->rowCount(); ++row) {
        direction = plan->item(row, 1)->text() == "direction" ? row : direction;
    }
    ASSERT_GE(direction, 0);
    EXPECT_EQ(plan->item(direction, 0)->text(), "Direction");
    EXPECT_EQ(plan->item(direction, 3)->text(), "one of clockwise (0), counter-clockwise (1)");
    // The capital differs from the item's own spelling on purpose: matching ignores case, and the
    // result is still 1.
    plan->item(direction, 2)->setText("Counter-clockwise");
    EXPECT_EQ(window.Plan(), (Values{{6, 1}}));

    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(window.SavePlan(dir.filePath("plan.json"), error)) << error.toStdString();
    QFile file(dir.filePath("plan.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A plan saved under English holds the Chinese item, so it can be opened in a window of either
    // language.
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains("逆时针"));
    // Opened again, the item shows in English.
    ASSERT_TRUE(window.OpenPlan(dir.filePath("plan.json"), error)) << error.toStdString();
    // The cell now has the item's spelling in lower case, not the capital typed before, which
    // shows that the text was set anew from the file.
    EXPECT_EQ(plan->item(direction, 2)->text(), "counter-clockwise");
}

TEST(StationLanguage, ChineseShowsTheWindowInChinese)
{
    const InLanguage chinese(QLocale::Chinese);
    StationWindow window;
    QStringList names;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        names << button->accessibleName();
    }
    EXPECT_TRUE(names.contains("开始")) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains("打开方案")) << names.join(',').toStdString();
    EXPECT_EQ(window.findChild<QCheckBox*>()->accessibleName().toStdString(), "序列号");
    // The register map's captions are its own.
    auto* plan = window.findChild<QTableWidget*>("plan");
    EXPECT_TRUE(plan->item(0, 0)->text() == "通讯地址");
    EXPECT_EQ(plan->item(0, 3)->text().toStdString(), "0 到 65535 的整数");
    // The mark in front of the rule is translated too, so a check for "bad" works only without the
    // Chinese translation.
    plan->item(0, 2)->setText("70000");
    EXPECT_EQ(plan->item(0, 3)->text().toStdString(), "无效：应为0 到 65535 的整数");
}

// Two lines, each with its unit: both written, verified and on record; one
// failing does not stop the other; Stop ends both.
class StationLinesTest : public StationWindowTest {
protected:
    // The pseudo-terminal must be open before its path can be given to the window as a port.
    // paths[i] belongs to lines[i], and the tests use one index for both.
    void SetUp() override
    {
        for (auto& line : lines) {
            paths.push_back(line.OpenPty());
            line.Start();
            cli::LineOptions options;
            options.port = paths.back();
            ASSERT_TRUE(window.AddLine(options));
        }
        // One value fills a single register and the other needs two. The tests take 2048 in
        // register 7 as the sign that a unit was written, so it must differ from what a fresh unit
        // holds.
        SetValue("resolution", "2048");
        SetValue("cycle_value", "70000");
        window.SetRecord(Path("record.csv"));
        window.show();
    }
    // Asks the simulated unit itself, so a write is proved at the far end and not by what the
    // window reports.
    std::uint16_t Register(std::size_t line, int index)
    {
        return lines[line].WithSimulator([index](sim::EncoderSimulator& s) { return s.Register(index); });
    }
    // The semicolon makes the whole state word match. qWaitFor runs the event loop, so the window
    // goes on working during the wait, and the description is fetched anew at each check.
    bool WaitFor(std::size_t line, const QString& word)
    {
        return QTest::qWaitFor([&] { return Description(paths[line]).startsWith(word + ";"); }, kUnitWaitMs);
    }

    // Members of this class are destroyed before the window in the base class, so a test that
    // starts a run waits for it to end before returning.
    std::vector<sim::SimulatedLine> lines = std::vector<sim::SimulatedLine>(2);
    std::vector<std::string> paths;
};

TEST_F(StationLinesTest, CommissionsEveryLineWithARecord)
{
    ASSERT_EQ(Tiles().size(), 2U);
    // The state word can be read from a metre away.
    for (QFrame* tile : Tiles()) {
        EXPECT_GE(tile->findChild<QLabel*>("state")->font().pointSize(), 24);
    }
    QTest::mouseClick(Button("Start"), Qt::LeftButton);
    ASSERT_TRUE(window.Running());
    EXPECT_FALSE(Button("Start")->isEnabled());
    for (std::size_t line = 0; line < lines.size(); ++line) {
        ASSERT_TRUE(WaitFor(line, "done")) << Description(paths[line]).toStdString();
        EXPECT_EQ(Register(line, 7), 2048);
        EXPECT_EQ(Register(line, 11), 1);  // 70000 = 0x00011170
        // The high half goes to the lower register: 1 * 65536 in register 11 plus 0x1170 = 4464 in
        // register 12 makes 70000.
        EXPECT_EQ(Register(line, 12), 0x1170);
        EXPECT_TRUE(Description(paths[line]).contains("done 1, failed 0")) << Description(paths[line]).toStdString();
    }
    EXPECT_EQ(Table("rows")->rowCount(), 2);

    // A finished unit does not end the run; its line stays active until Stop. Stopping takes time
    // as well, hence the wait before the record is read.
    QTest::mouseClick(Button("Stop"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Running(); }, kUnitWaitMs));
    EXPECT_TRUE(Button("Start")->isEnabled());
    // Both rows on record, each with its port and result.
    const std::vector<std::string> columns = cli::RecordFile::Columns();
    QFile record(Path("record.csv"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(record.readAll());
    // Three line ends: the header and one row for each unit.
    EXPECT_EQ(text.count('\n'), 3) << text.toStdString();
    for (const std::string& path : paths) {
        EXPECT_TRUE(text.contains(QString::fromStdString(path) + ",1,done")) << text.toStdString();
    }
}

TEST_F(StationLinesTest, TabGoesThroughTheTilesAfterStop)
{
    QWidget* next = Button("Stop");
    std::vector<std::string> order;
    // The focus chain is a ring that also holds widgets Tab skips, so the focus policy is checked.
    // The walk ends at the rows table or after as many stops as there are lines.
    while ((next = next->nextInFocusChain()) != Table("rows") && order.size() < lines.size()) {
        if (next->focusPolicy() & Qt::TabFocus && next->objectName() == "tile") {
            order.push_back(next->accessibleName().toStdString());
        } else if (next->focusPolicy() & Qt::TabFocus) {
            // A foreign tab stop is noted by its class, so it fails the comparison and names
            // itself in the message.
            order.push_back(std::string("other: ") + next->metaObject()->className());
        }
    }
    EXPECT_EQ(order, paths);
}

TEST_F(StationLinesTest, AFailingUnitLeavesTheOtherLineGoing)
{
    // The first unit acknowledges the save but keeps its resolution.
    lines[0].SetFault(sim::FaultMode::IgnoreRegister(7));
    QString error;
    ASSERT_TRUE(window.Start(error)) << error.toStdString();
    ASSERT_TRUE(WaitFor(0, "failed")) << Description(paths[0]).toStdString();
    ASSERT_TRUE(WaitFor(1, "done")) << Description(paths[1]).toStdString();
    EXPECT_TRUE(Description(paths[0]).contains("failed 1")) << Description(paths[0]).toStdString();
    // It says why, and what to do.
    QFrame* failed = Tiles()[0]->accessibleName().toStdString() == paths[0] ? Tiles()[0] : Tiles()[1];
    // The message is taken to be the tile's last label; a label added after it would have to be
    // allowed for here.
    const QString said = failed->findChildren<QLabel*>().back()->text();
    EXPECT_TRUE(said.contains("resolution") && said.contains("plug it in again")) << said.toStdString();
    EXPECT_EQ(Register(1, 7), 2048);
    window.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Running(); }, kUnitWaitMs));
}

TEST_F(StationLinesTest, EachUnitIsWrittenOnlyOnceItsSerialNumberIsScanned)
{
    window.SetSerials(true);
    // A field has the keyboard focus only in an active window, and the checks below depend on
    // hasFocus().
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QString error;
    ASSERT_TRUE(window.Start(error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return SerialField(paths[0])->isEnabled() && SerialField(paths[1])->isEnabled(); }, kUnitWaitMs));
    // Both units found; their tiles ask, and neither is written meanwhile.
    QTest::qWait(300);
    for (std::size_t line = 0; line < lines.size(); ++line) {
        EXPECT_TRUE(Description(paths[line]).startsWith("waiting;")) << Description(paths[line]).toStdString();
        EXPECT_NE(Register(line, 7), 2048);
        const QString said = SerialField(paths[line])->parentWidget()->findChildren<QLabel*>().back()->text();
        EXPECT_TRUE(said.contains("serial number")) << said.toStdString();
    }
    // The scanner types into the tile that asked first; its Enter moves on to the other.
    const std::size_t first = SerialField(paths[0])->hasFocus() ? 0 : 1;
    const std::size_t second = 1 - first;
    ASSERT_TRUE(SerialField(paths[first])->hasFocus());
    QTest::keyClicks(SerialField(paths[first]), "SN-0001");
    QTest::keyClick(SerialField(paths[first]), Qt::Key_Return);
    EXPECT_TRUE(SerialField(paths[second])->hasFocus());
    EXPECT_FALSE(SerialField(paths[first])->isEnabled());
    ASSERT_TRUE(WaitFor(first, "done")) << Description(paths[first]).toStdString();
    EXPECT_EQ(Register(first, 7), 2048);
    EXPECT_NE(Register(second, 7), 2048);
    QTest::keyClicks(SerialField(paths[second]), "SN-0002");
    // Enter on the keypad here, Return for the first unit: both must finish a scan.
    QTest::keyClick(SerialField(paths[second]), Qt::Key_Enter);
    ASSERT_TRUE(WaitFor(second, "done")) << Description(paths[second]).toStdString();
    EXPECT_EQ(Register(second, 7), 2048);
    window.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Running(); }, kUnitWaitMs));

    QFile record(Path("record.csv"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(record.readAll());
    EXPECT_TRUE(text.contains("time,port,unit,serial,result,message,")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(paths[first]) + ",1,SN-0001,done")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(paths[second]) + ",1,SN-0002,done")) << text.toStdString();
    // Column 3 holds the serial number. Only the shared prefix is compared, because either unit
    // may be in row 0.
    EXPECT_EQ(Table("rows")->item(0, 3)->text().startsWith("SN-000"), true);
}

TEST_F(StationLinesTest, StopEndsLinesWaitingForSerialNumbersUnwritten)
{
    window.SetSerials(true);
    QString error;
    ASSERT_TRUE(window.Start(error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return SerialField(paths[0])->isEnabled() && SerialField(paths[1])->isEnabled(); }, kUnitWaitMs));
    window.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Running(); }, kUnitWaitMs));
    for (std::size_t line = 0; line < lines.size(); ++line) {
        EXPECT_NE(Register(line, 7), 2048);
        EXPECT_FALSE(SerialField(paths[line])->isEnabled());
    }
    // A unit that was found but never written leaves no row.
    EXPECT_EQ(Table("rows")->rowCount(), 0);
}

TEST_F(StationLinesTest, ARecordIsNotMixedWithOneMadeWithOtherSerialSettings)
{
    // A record made without serial numbers, then a run with them on (and the other way round).
    for (const bool madeWith : {false, true}) {
        SCOPED_TRACE(madeWith ? "made with serials" : "made without");
        const QString path = Path(madeWith ? "with.csv" : "without.csv");
        std::string why;
        // Needed only for the file and its header; the opened record is not kept. The window is
        // then set the opposite way, so the columns cannot agree.
        ASSERT_TRUE(cli::RecordFile::Open(path.toStdString(), why, nullptr, nullptr, madeWith)) << why;
        window.SetRecord(path);
        window.SetSerials(!madeWith);
        QString error;
        EXPECT_FALSE(window.Start(error));
        EXPECT_TRUE(error.contains("other columns")) << error.toStdString();
        EXPECT_FALSE(window.Running());
    }
}

TEST_F(StationLinesTest, ClosingInTheMiddleStopsEveryLineFirst)
{
    // Units that never answer: each line waits for one.
    for (auto& line : lines) {
        line.SetFault(sim::FaultMode::Silent());
    }
    QString error;
    ASSERT_TRUE(window.Start(error)) << error.toStdString();
    ASSERT_TRUE(WaitFor(0, "waiting"));
    // close() returns with the window still up; the rest happens in the event loop, which the wait
    // below runs.
    window.close();
    // The window stays until its lines have ended, then goes.
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, kUnitWaitMs));
    EXPECT_FALSE(window.Running());
}

}  // namespace
}  // namespace corvanta::station
