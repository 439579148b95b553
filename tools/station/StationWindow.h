#pragma once
// The station's window: the plan, the lines, Start and Stop with one tile
// per line, and the record. The run itself is StationRun's.

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/QtLineEnvironment.h"
#include "tools/cli/RecordFile.h"
#include "tools/station/StationOptions.h"
#include "tools/station/StationRun.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QVBoxLayout;
class QGridLayout;

namespace corvanta::station {

class StationWindow final : public QWidget, private RunEvents {
    Q_OBJECT
public:
    explicit StationWindow(QWidget* parent = nullptr);
    ~StationWindow() override;

    // False with why when the file cannot be read or holds a bad value.
    bool OpenPlan(const QString& path, QString& error);
    bool SavePlan(const QString& path, QString& error);
    // A line at its settings; false when the port is given already.
    bool AddLine(const LineOptions& options);
    void SetRecord(const QString& path);
    // Each unit waits for its serial number, scanned into its tile, and the
    // record has a serial column.
    void SetSerials(bool on);
    // False with why when the plan has a bad value, there is no line, or the record cannot be opened.
    bool Start(QString& error);
    void Stop();
    bool Running() const { return run_ && run_->Running(); }
    // The plan's values; nothing while one is bad.
    std::optional<Values> Plan() const;

signals:
    // Every line has ended after a Stop or a close.
    void RunEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void TileChanged(std::size_t line, const TileStatus& status) override;
    void Recorded(const cli::RecordRow& row) override;
    void Ended() override;

    void BuildPlan(QVBoxLayout* page);
    void BuildLines(QVBoxLayout* page);
    void BuildRun(QVBoxLayout* page);
    void CheckPlanCell(int row);
    void ShowTiles();
    void UpdateButtons();
    void Complain(const QString& text);
    void SerialEntered(std::size_t line);
    // The first tile from line on (round) whose unit waits for its serial number.
    void FocusSerialFrom(std::size_t line);

    QTableWidget* plan_ = nullptr;
    QPushButton* openPlan_ = nullptr;
    QPushButton* savePlan_ = nullptr;
    QComboBox* port_ = nullptr;
    QComboBox* baud_ = nullptr;
    QComboBox* parity_ = nullptr;
    QSpinBox* address_ = nullptr;
    QPushButton* addLine_ = nullptr;
    QPushButton* removeLine_ = nullptr;
    QListWidget* lineList_ = nullptr;
    QLineEdit* recordPath_ = nullptr;
    QPushButton* chooseRecord_ = nullptr;
    QCheckBox* serials_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* message_ = nullptr;
    QGridLayout* tileGrid_ = nullptr;
    QTableWidget* rows_ = nullptr;

    struct Tile {
        QFrame* frame;
        QLabel* port;
        QLabel* state;
        QLabel* count;
        QLabel* message;
        QLineEdit* serial;
    };
    std::vector<Tile> tiles_;
    std::vector<LineOptions> lines_;
    std::unique_ptr<cli::QtLineEnvironment> environment_;
    std::optional<cli::RecordFile> record_;
    std::unique_ptr<StationRun> run_;
    bool closeWhenEnded_ = false;
    bool runSerials_ = false;  // as the run was started
};

// Sets the window as the command line says, starting it with --start; false
// with why when the plan cannot be read or the run cannot start.
bool Apply(StationWindow& window, const StationOptions& options, std::string& error);

}  // namespace corvanta::station
