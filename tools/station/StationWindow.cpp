#include "tools/station/StationWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#if defined(_WIN32)
#include "serial/PlatformPort.h"
#include "serial/QtTimer.h"
#include "serial/SerialLink.h"
#else
#include <QSerialPortInfo>
#endif

#include "device/Parameters.h"
#include "tools/cli/Values.h"

namespace corvanta::station {

namespace {

// The state word from a metre away.
constexpr int kStatePointSize = 26;
constexpr int kTileColumns = 2;
// Room for the plan, two rows of tiles and the rows below them.
constexpr QSize kStartSize{1100, 900};
enum PlanColumn { kCaption, kKey, kValue, kRule, kPlanColumns };

// The parameters a plan holds: those a save writes as given.
std::vector<const Parameter*> PlanParameters()
{
    std::vector<const Parameter*> shown;
    for (const Parameter& parameter : Parameters()) {
        if (IsWrittenBySave(parameter) && parameter.kind != ParameterKind::ZeroOnWrite) {
            shown.push_back(&parameter);
        }
    }
    return shown;
}

QString Translated(const char* context, std::string_view text)
{
    const std::string source(text);
    return QCoreApplication::translate(context, source.c_str());
}

// The state's colour; the word says it too.
const char* StateColour(TileState state)
{
    switch (state) {
    case TileState::Waiting: return "#e0e0e0";
    case TileState::WaitingForPort: return "#ffd27f";
    case TileState::Writing:
    case TileState::Verifying: return "#9fc5ff";
    case TileState::Done: return "#8fd694";
    case TileState::Failed: return "#ff8a80";
    case TileState::AlreadyConfigured: return "#c5e1a5";
    }
    return "#ffffff";
}

QString StateText(TileState state)
{
    return QCoreApplication::translate("StateWord", StateWord(state));
}

QString CountText(const TileStatus& status)
{
    return StationWindow::tr("done %1, failed %2, already configured %3")
        .arg(status.done)
        .arg(status.failed)
        .arg(status.alreadyConfigured);
}

// A list's item text in the window's language; a number's digits.
QString ValueShown(const Parameter& parameter, std::int64_t value)
{
    return parameter.IsList() ? Translated("Items", ItemText(parameter, value)) : QString::number(value);
}

// The register map's rule in the window's language: its range, or its items
// with their codes.
QString RuleShown(const Parameter& parameter)
{
    if (!parameter.IsList()) {
        return StationWindow::tr("a whole number from 0 to %1").arg(parameter.Max());
    }
    QStringList items;
    for (std::size_t code = 0; code < parameter.items.size(); ++code) {
        items << QStringLiteral("%1 (%2)").arg(Translated("Items", parameter.items[code])).arg(code);
    }
    return StationWindow::tr("one of %1").arg(items.join(QStringLiteral(", ")));
}

// "key=value" for the core's checks: an item shown in the window's language
// becomes the register map's own.
QString Assignment(const Parameter& parameter, const QString& key, const QString& shown)
{
    for (const std::string_view item : parameter.items) {
        if (shown.compare(Translated("Items", item), Qt::CaseInsensitive) == 0) {
            return key + "=" + QString::fromUtf8(item.data(), static_cast<int>(item.size()));
        }
    }
    return key + "=" + shown;
}

}  // namespace

StationWindow::StationWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(tr("Corvanta station"));
    auto* page = new QVBoxLayout(this);
    BuildPlan(page);
    BuildLines(page);
    BuildRun(page);
    UpdateButtons();
    resize(kStartSize);
}

StationWindow::~StationWindow()
{
    // The lines end the normal way before what they report to goes.
    if (Running()) {
        run_->Stop();
    }
}

void StationWindow::BuildPlan(QVBoxLayout* page)
{
    auto* box = new QGroupBox(tr("Plan"));
    auto* layout = new QVBoxLayout(box);
    auto* buttons = new QHBoxLayout;
    openPlan_ = new QPushButton(tr("Open plan"));
    savePlan_ = new QPushButton(tr("Save plan"));
    openPlan_->setAccessibleName(tr("Open plan"));
    savePlan_->setAccessibleName(tr("Save plan"));
    buttons->addWidget(openPlan_);
    buttons->addWidget(savePlan_);
    buttons->addStretch();
    layout->addLayout(buttons);

    const std::vector<const Parameter*> parameters = PlanParameters();
    plan_ = new QTableWidget(static_cast<int>(parameters.size()), kPlanColumns);
    plan_->setObjectName("plan");
    plan_->setAccessibleName(tr("Plan"));
    plan_->setHorizontalHeaderLabels({tr("Parameter"), tr("Key"), tr("Value"), tr("Rule")});
    plan_->verticalHeader()->hide();
    for (int row = 0; row < plan_->rowCount(); ++row) {
        const Parameter& parameter = *parameters[static_cast<std::size_t>(row)];
        const auto fixed = [](const QString& text) {
            auto* item = new QTableWidgetItem(text);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            return item;
        };
        plan_->setItem(row, kCaption, fixed(Translated("Parameters", parameter.caption)));
        QTableWidgetItem* key = fixed(QString::fromUtf8(parameter.key.data(), static_cast<int>(parameter.key.size())));
        key->setData(Qt::UserRole, parameter.firstRegister);
        plan_->setItem(row, kKey, key);
        plan_->setItem(row, kValue, new QTableWidgetItem);
        plan_->setItem(row, kRule, fixed(RuleShown(parameter)));
    }
    plan_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    plan_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(plan_);
    page->addWidget(box, 2);

    connect(plan_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == kValue) {
            CheckPlanCell(item->row());
        }
    });
    connect(openPlan_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Open plan"), {}, tr("Plans (*.json)"));
        QString error;
        if (!path.isEmpty() && !OpenPlan(path, error)) {
            Complain(error);
        }
    });
    connect(savePlan_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Save plan"), {}, tr("Plans (*.json)"));
        QString error;
        if (!path.isEmpty() && !SavePlan(path, error)) {
            Complain(error);
        }
    });
}

void StationWindow::BuildLines(QVBoxLayout* page)
{
    auto* box = new QGroupBox(tr("Lines"));
    auto* layout = new QGridLayout(box);
    port_ = new QComboBox;
    port_->setEditable(true);
    port_->setAccessibleName(tr("Port"));
#if defined(_WIN32)
    // Windows' Qt has no serial port module: the COM ports the core's probe
    // finds, asked without opening them.
    PlatformSerialPort probe;
    QtTimer frameTimer(kFrameGap);
    SerialLink link(probe, frameTimer);
    for (const std::int16_t number : link.ProbePorts()) {
        port_->addItem(QStringLiteral("COM%1").arg(number));
    }
#else
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        port_->addItem(info.systemLocation());
    }
#endif
    port_->setCurrentText({});
    baud_ = new QComboBox;
    baud_->setAccessibleName(tr("Baud rate"));
    for (const auto& item : kBaudRateItems) {
        baud_->addItem(QString::number(item.setting), item.setting);
    }
    baud_->setCurrentIndex(static_cast<int>(kBaudRateItems.size()) - 1);
    parity_ = new QComboBox;
    parity_->setAccessibleName(tr("Parity"));
    parity_->addItem(tr("none"), static_cast<int>(Parity::None));
    parity_->addItem(tr("odd"), static_cast<int>(Parity::Odd));
    parity_->addItem(tr("even"), static_cast<int>(Parity::Even));
    address_ = new QSpinBox;
    address_->setAccessibleName(tr("Address"));
    address_->setRange(0, 247);
    addLine_ = new QPushButton(tr("Add line"));
    addLine_->setAccessibleName(tr("Add line"));
    removeLine_ = new QPushButton(tr("Remove line"));
    removeLine_->setAccessibleName(tr("Remove line"));
    lineList_ = new QListWidget;
    lineList_->setAccessibleName(tr("Lines"));
    layout->addWidget(new QLabel(tr("Port")), 0, 0);
    layout->addWidget(port_, 0, 1);
    layout->addWidget(new QLabel(tr("Baud rate")), 0, 2);
    layout->addWidget(baud_, 0, 3);
    layout->addWidget(new QLabel(tr("Parity")), 0, 4);
    layout->addWidget(parity_, 0, 5);
    layout->addWidget(new QLabel(tr("Address")), 0, 6);
    layout->addWidget(address_, 0, 7);
    layout->addWidget(addLine_, 0, 8);
    layout->addWidget(lineList_, 1, 0, 1, 8);
    layout->addWidget(removeLine_, 1, 8, Qt::AlignTop);
    page->addWidget(box, 1);

    connect(addLine_, &QPushButton::clicked, this, [this] {
        LineOptions options;
        options.port = port_->currentText().trimmed().toStdString();
        if (options.port.empty()) {
            return;
        }
        options.settings.baudRate = baud_->currentData().toInt();
        options.settings.parity = static_cast<Parity>(parity_->currentData().toInt());
        options.address = static_cast<std::uint8_t>(address_->value());
        if (!AddLine(options)) {
            Complain(tr("%1 is a line already").arg(QString::fromStdString(options.port)));
        }
    });
    connect(removeLine_, &QPushButton::clicked, this, [this] {
        const int row = lineList_->currentRow();
        if (row >= 0 && !Running()) {
            lines_.erase(lines_.begin() + row);
            delete lineList_->takeItem(row);
            ShowTiles();
        }
    });
}

void StationWindow::BuildRun(QVBoxLayout* page)
{
    auto* record = new QHBoxLayout;
    recordPath_ = new QLineEdit;
    recordPath_->setAccessibleName(tr("Record file"));
    chooseRecord_ = new QPushButton(tr("Choose record"));
    chooseRecord_->setAccessibleName(tr("Choose record"));
    record->addWidget(new QLabel(tr("Record file")));
    record->addWidget(recordPath_, 1);
    record->addWidget(chooseRecord_);
    serials_ = new QCheckBox(tr("Serial numbers"));
    serials_->setAccessibleName(tr("Serial numbers"));
    record->addWidget(serials_);
    start_ = new QPushButton(tr("Start"));
    stop_ = new QPushButton(tr("Stop"));
    start_->setAccessibleName(tr("Start"));
    stop_->setAccessibleName(tr("Stop"));
    record->addWidget(start_);
    record->addWidget(stop_);
    page->addLayout(record);
    message_ = new QLabel;
    message_->setObjectName("message");
    message_->setWordWrap(true);
    page->addWidget(message_);

    auto* tiles = new QWidget;
    tileGrid_ = new QGridLayout(tiles);
    tileGrid_->setContentsMargins(0, 0, 0, 0);
    for (int column = 0; column < kTileColumns; ++column) {
        tileGrid_->setColumnStretch(column, 1);
    }
    page->addWidget(tiles, 3);

    rows_ = new QTableWidget;
    rows_->setObjectName("rows");
    rows_->setAccessibleName(tr("This run's rows"));
    SetSerials(false);
    rows_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    page->addWidget(rows_, 2);

    connect(chooseRecord_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Choose record"), recordPath_->text(),
                                                          tr("Records (*.csv)"), nullptr,
                                                          QFileDialog::DontConfirmOverwrite);
        if (!path.isEmpty()) {
            SetRecord(path);
        }
    });
    connect(start_, &QPushButton::clicked, this, [this] {
        QString error;
        if (!Start(error)) {
            Complain(error);
        }
    });
    connect(stop_, &QPushButton::clicked, this, &StationWindow::Stop);
    connect(serials_, &QCheckBox::toggled, this, &StationWindow::SetSerials);
}

void StationWindow::CheckPlanCell(int row)
{
    QTableWidgetItem* value = plan_->item(row, kValue);
    const Parameter& parameter = ParameterAt(plan_->item(row, kKey)->data(Qt::UserRole).toInt());
    const QString text = value->text().trimmed();
    QString problem;
    if (!text.isEmpty()) {
        const cli::ParsedValues parsed = cli::ParseAssignments({Assignment(parameter, plan_->item(row, kKey)->text(), text)});
        if (parsed.failure) {
            problem = QString::fromStdString(parsed.failure->message);
        }
    }
    const QSignalBlocker blocker(plan_);
    value->setData(Qt::UserRole, problem);
    value->setToolTip(problem);
    value->setBackground(problem.isEmpty() ? QBrush() : QBrush(QColor("#ffb3b3")));
    // The mark names the rule where the value is.
    QTableWidgetItem* rule = plan_->item(row, kRule);
    rule->setText(problem.isEmpty() ? RuleShown(parameter) : tr("bad: it must be %1").arg(RuleShown(parameter)));
}

std::optional<Values> StationWindow::Plan() const
{
    QStringList assignments;
    for (int row = 0; row < plan_->rowCount(); ++row) {
        const QString text = plan_->item(row, kValue)->text().trimmed();
        if (!text.isEmpty()) {
            const Parameter& parameter = ParameterAt(plan_->item(row, kKey)->data(Qt::UserRole).toInt());
            assignments << Assignment(parameter, plan_->item(row, kKey)->text(), text);
        }
    }
    const cli::ParsedValues parsed = cli::ParseAssignments(assignments);
    if (parsed.failure) {
        return std::nullopt;
    }
    return parsed.values;
}

bool StationWindow::OpenPlan(const QString& path, QString& error)
{
    const cli::ParsedValues parsed = cli::ParseJsonFile(path);
    if (parsed.failure) {
        error = QString::fromStdString(parsed.failure->message);
        return false;
    }
    for (int row = 0; row < plan_->rowCount(); ++row) {
        const int first = plan_->item(row, kKey)->data(Qt::UserRole).toInt();
        const auto found = parsed.values.find(first);
        plan_->item(row, kValue)->setText(found == parsed.values.end() ? QString() : ValueShown(ParameterAt(first), found->second));
    }
    return true;
}

bool StationWindow::SavePlan(const QString& path, QString& error)
{
    const std::optional<Values> plan = Plan();
    if (!plan) {
        error = tr("The plan has a bad value: it is marked");
        return false;
    }
    QFile file(path);
    const std::string json = cli::FormatJson(*plan);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(json.data(), static_cast<qint64>(json.size())) != static_cast<qint64>(json.size()) ||
        !file.flush()) {
        error = tr("%1 cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool StationWindow::AddLine(const LineOptions& options)
{
    for (const LineOptions& line : lines_) {
        if (cli::DeviceOfPort(line.port) == cli::DeviceOfPort(options.port)) {
            return false;
        }
    }
    lines_.push_back(options);
    lineList_->addItem(QString::fromStdString(options.port + "  " +
                                              cli::LineText({options.settings, options.address})));
    ShowTiles();
    return true;
}

void StationWindow::SetRecord(const QString& path)
{
    recordPath_->setText(path);
}

void StationWindow::SetSerials(bool on)
{
    serials_->setChecked(on);
    if (Running()) {
        return;
    }
    QStringList columns;
    for (const std::string& column : cli::RecordFile::Columns(on)) {
        columns << QString::fromStdString(column);
    }
    rows_->setColumnCount(static_cast<int>(columns.size()));
    rows_->setHorizontalHeaderLabels(columns);
}

void StationWindow::ShowTiles()
{
    for (const Tile& tile : tiles_) {
        delete tile.frame;
    }
    tiles_.clear();
    for (std::size_t index = 0; index < lines_.size(); ++index) {
        Tile tile{};
        tile.frame = new QFrame;
        tile.frame->setObjectName("tile");
        tile.frame->setFrameShape(QFrame::Box);
        tile.frame->setFocusPolicy(Qt::TabFocus);
        tile.frame->setAccessibleName(QString::fromStdString(lines_[index].port));
        auto* layout = new QVBoxLayout(tile.frame);
        tile.port = new QLabel(QString::fromStdString(lines_[index].port));
        tile.state = new QLabel;
        tile.state->setObjectName("state");
        QFont big = tile.state->font();
        big.setPointSize(kStatePointSize);
        big.setBold(true);
        tile.state->setFont(big);
        tile.count = new QLabel;
        tile.message = new QLabel;
        tile.message->setWordWrap(true);
        tile.serial = new QLineEdit;
        tile.serial->setObjectName("serial");
        tile.serial->setAccessibleName(tr("Serial number"));
        tile.serial->setPlaceholderText(tr("Serial number"));
        layout->addWidget(tile.port);
        layout->addWidget(tile.state);
        layout->addWidget(tile.count);
        layout->addWidget(tile.message);
        layout->addWidget(tile.serial);
        // A scanner types the number and ends it with Enter.
        connect(tile.serial, &QLineEdit::returnPressed, this, [this, index] { SerialEntered(index); });
        const int place = static_cast<int>(index);
        tileGrid_->addWidget(tile.frame, place / kTileColumns, place % kTileColumns);
        // Tab goes through the tiles where they stand: after Stop, before the rows.
        QWidget::setTabOrder(tiles_.empty() ? static_cast<QWidget*>(stop_) : tiles_.back().serial, tile.frame);
        QWidget::setTabOrder(tile.frame, tile.serial);
        QWidget::setTabOrder(tile.serial, rows_);
        tiles_.push_back(tile);
        TileChanged(index, run_ && index < run_->tiles().size() ? run_->tiles()[index] : TileStatus{});
    }
}

void StationWindow::TileChanged(std::size_t line, const TileStatus& status)
{
    if (line >= tiles_.size()) {
        return;
    }
    const Tile& tile = tiles_[line];
    const QString word = StateText(status.state);
    const QString count = CountText(status);
    tile.state->setText(status.unit > 0 ? tr("unit %1: %2").arg(status.unit).arg(word) : word);
    tile.count->setText(count);
    QStringList lines;
    if (!status.message.empty()) {
        lines << QString::fromStdString(status.message);
    }
    if (status.state == TileState::Failed) {
        lines << tr("Check the unit's cable and settings, then plug it in again.");
    }
    if (status.unplug) {
        lines << tr("Unplug unit %1.").arg(status.unit);
    }
    if (status.serialWanted) {
        lines << tr("Scan unit %1's serial number.").arg(status.unit);
    }
    tile.serial->setVisible(runSerials_);
    tile.serial->setEnabled(status.serialWanted);
    // A tab stop only while it waits, so Tab goes from tile to tile otherwise.
    tile.serial->setFocusPolicy(status.serialWanted ? Qt::StrongFocus : Qt::ClickFocus);
    // A unit asking while no other is being scanned takes the scanner's keys.
    const bool scanning = std::any_of(tiles_.begin(), tiles_.end(),
                                      [](const Tile& other) { return other.serial->isEnabled() && other.serial->hasFocus(); });
    if (status.serialWanted && !scanning) {
        tile.serial->setFocus();
    }
    tile.message->setText(lines.join('\n'));
    tile.frame->setAccessibleDescription(word + "; " + count);
    tile.frame->setStyleSheet(QStringLiteral("QFrame#tile { background: %1; }").arg(StateColour(status.state)));
}

void StationWindow::SerialEntered(std::size_t line)
{
    QLineEdit* field = tiles_[line].serial;
    const std::string serial = field->text().trimmed().toStdString();
    if (serial.empty() || !run_ || !run_->Serial(line, serial)) {
        return;
    }
    field->clear();
    FocusSerialFrom(line + 1);
}

void StationWindow::FocusSerialFrom(std::size_t line)
{
    for (std::size_t step = 0; step < tiles_.size(); ++step) {
        const std::size_t index = (line + step) % tiles_.size();
        if (run_ && index < run_->tiles().size() && run_->tiles()[index].serialWanted) {
            tiles_[index].serial->setFocus();
            return;
        }
    }
}

void StationWindow::Recorded(const cli::RecordRow& row)
{
    const std::vector<std::string> fields = cli::RecordFile::Fields(row, runSerials_);
    const int at = rows_->rowCount();
    rows_->insertRow(at);
    for (std::size_t column = 0; column < fields.size(); ++column) {
        rows_->setItem(at, static_cast<int>(column), new QTableWidgetItem(QString::fromStdString(fields[column])));
    }
    rows_->resizeColumnsToContents();
    rows_->scrollToBottom();
}

bool StationWindow::Start(QString& error)
{
    if (Running()) {
        return true;
    }
    const std::optional<Values> plan = Plan();
    if (!plan) {
        error = tr("The plan has a bad value: it is marked");
        return false;
    }
    if (lines_.empty()) {
        error = tr("Add a line first");
        return false;
    }
    record_.reset();
    const QString recordPath = recordPath_->text().trimmed();
    if (!recordPath.isEmpty()) {
        std::string why;
        std::string cut;
        record_ = cli::RecordFile::Open(recordPath.toStdString(), why, nullptr, &cut, serials_->isChecked());
        if (!record_) {
            error = QString::fromStdString(why);
            return false;
        }
        message_->setText(QString::fromStdString(cut));
    }
    run_.reset();
    // A stop reaches every line made on an environment, later ones too: each run has its own.
    environment_ = std::make_unique<cli::QtLineEnvironment>();
    runSerials_ = serials_->isChecked();
    SetSerials(runSerials_);
    run_ = std::make_unique<StationRun>(*environment_, lines_, *plan, record_ ? &*record_ : nullptr,
                                        static_cast<RunEvents&>(*this), runSerials_);
    ShowTiles();
    run_->Start();
    UpdateButtons();
    return true;
}

void StationWindow::Stop()
{
    if (Running()) {
        run_->Stop();
    }
}

void StationWindow::Ended()
{
    UpdateButtons();
    emit RunEnded();
    if (closeWhenEnded_) {
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void StationWindow::closeEvent(QCloseEvent* event)
{
    // The window goes once every line has ended the normal way.
    if (Running()) {
        closeWhenEnded_ = true;
        run_->Stop();
        event->ignore();
        return;
    }
    event->accept();
}

void StationWindow::UpdateButtons()
{
    const bool running = Running();
    start_->setEnabled(!running);
    stop_->setEnabled(running);
    openPlan_->setEnabled(!running);
    plan_->setEnabled(!running);
    addLine_->setEnabled(!running);
    removeLine_->setEnabled(!running);
    recordPath_->setEnabled(!running);
    chooseRecord_->setEnabled(!running);
    serials_->setEnabled(!running);
}

void StationWindow::Complain(const QString& text)
{
    message_->setText(text);
}

bool Apply(StationWindow& window, const StationOptions& options, std::string& error)
{
    QString why;
    if (options.plan && !window.OpenPlan(*options.plan, why)) {
        error = why.toStdString();
        return false;
    }
    if (options.record) {
        window.SetRecord(*options.record);
    }
    for (const LineOptions& line : options.lines) {
        if (!window.AddLine(line)) {
            error = "--port " + line.port + " is given twice";
            return false;
        }
    }
    if (options.start && !window.Start(why)) {
        error = why.toStdString();
        return false;
    }
    return true;
}

}  // namespace corvanta::station
