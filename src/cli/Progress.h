#pragma once
// What a running job tells while it works: the interface every job reports
// through, and the one renderer of it on standard error.
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <optional>

class JobProgress {
  public:
    virtual ~JobProgress() = default;
    // A stage of the job begins ("setup mode", "writing 70 keys", ..., "done").
    virtual void stage(const QString& name) = 0;
    // How far the stage's work has come: `done` of `total` (keys, bytes).
    virtual void step(qint64 done, qint64 total) = 0;
    // A line for the operator while the job runs (what the journal of
    // changes has to say): on standard error in every mode, never over a bar.
    virtual void notice(const QString& text) = 0;
};

// How progress is shown on standard error.
enum class ProgressMode {
    Bar,    // "[####      ] 35/70  50%  about 2 s left", redrawn: a terminal, one port
    Lines,  // one line per port and stage: "ttyUSB0: writing 70 keys"
    Json,   // one JSON object per line: {"port", "stage", "done", "total"}
    None,
};
// The modes that --progress names: "lines", "json", "none" (a bar is only
// ever chosen, where standard error is a terminal).
std::optional<ProgressMode> ProgressModeOfWord(const QString& word);
QString ProgressModeWord(ProgressMode mode);

// A job's progress on standard error, as `mode` shows it; `port` names the
// job's port in lines and events.
class ProgressRenderer final : public JobProgress {
  public:
    ProgressRenderer(ProgressMode mode, QByteArray port);
    ~ProgressRenderer() override;
    void stage(const QString& name) override;
    void step(qint64 done, qint64 total) override;
    void notice(const QString& text) override;

  private:
    void drawBar(qint64 done, qint64 total);
    void clearBar();
    void printEvent();

    ProgressMode mode_;
    QByteArray port_;
    QString stage_;
    QByteArray label_;     // the bar's: the stage and a blank
    QElapsedTimer clock_;  // since the stage began: the bar's time left
    int drawn_ = 0;        // the widest bar text drawn, to be blanked at the end
    // The last step, and the share of it the last event told.
    qint64 done_ = 0, total_ = 0;
    int percent_ = -1;
};
