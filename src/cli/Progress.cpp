/*
 * Turns a job's stages, steps and notices into text on standard error, in the form the mode picks.
 * A stage call sets the name that later bars and events carry, and step calls then redraw the bar
 * or print an event. Whatever else is to appear on the terminal has the bar blanked first, which
 * relies on the widest text drawn so far being remembered.
 */
#include "cli/Progress.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>

#include "cli/Output.h"
#include "cli/ProgressBar.h"
#include "core/ops/FirmwareRun.h"

// "bar" gives nullopt like an unknown word, so the result of ProgressModeWord can't always be read
// back here.
std::optional<ProgressMode> ProgressModeOfWord(const QString& word) {
    if (word == QLatin1String("lines")) return ProgressMode::Lines;
    if (word == QLatin1String("json")) return ProgressMode::Json;
    if (word == QLatin1String("none")) return ProgressMode::None;
    return std::nullopt;
}

QString ProgressModeWord(ProgressMode mode) {
    switch (mode) {
        case ProgressMode::Bar:
            return QStringLiteral("bar");
        case ProgressMode::Lines:
            return QStringLiteral("lines");
        case ProgressMode::Json:
            return QStringLiteral("json");
        case ProgressMode::None:
            break;
    }
    return QStringLiteral("none");
}

ProgressRenderer::ProgressRenderer(ProgressMode mode, QByteArray port)
    : mode_(mode), port_(std::move(port)) {}

ProgressRenderer::~ProgressRenderer() {
    clearBar();
}

void ProgressRenderer::stage(const QString& name) {
    stage_ = name;
    switch (mode_) {
        case ProgressMode::Bar:
            // Each stage has a bar of its own, and its own time left.
            label_ = name.toUtf8() + ' ';
            // drawBar reads this clock for the time left, so in bar mode a stage has to begin
            // before its first step.
            clock_.start();
            break;
        case ProgressMode::Lines: {
            // One write per line, so that the lines of a batch's children do
            // not mix.
            const QByteArray line = port_ + ": " + name.toUtf8() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
            break;
        }
        case ProgressMode::Json:
            printEvent();
            break;
        case ProgressMode::None:
            break;
    }
}

void ProgressRenderer::step(qint64 done, qint64 total) {
    if (mode_ == ProgressMode::Bar) return drawBar(done, total);
    if (mode_ != ProgressMode::Json) return;
    // An event at each whole per cent of a stage's work, and at its end.
    const int percent = total > 0 ? int(std::clamp<qint64>(done, 0, total) * 100 / total) : 0;
    if (done == done_ && total == total_) return;
    // Of 200000 bytes, a step to 1000 is still 0% and prints nothing more, while 2000 makes 1% and
    // prints. A new total is news even at the same per cent.
    const bool news = percent != percent_ || done == total || total != total_;
    // Kept even when no event is printed, since printEvent takes its numbers from these fields.
    done_ = done;
    total_ = total;
    percent_ = percent;
    if (news) printEvent();
}

void ProgressRenderer::notice(const QString& text) {
    clearBar();
    PrintError(text);
}

void ProgressRenderer::drawBar(qint64 done, qint64 total) {
    const QByteArray text =
        label_ + ProgressBarText(done, total) +
        ProgressShareText(done, total, EstimateRemainingMs(done, total, clock_.elapsed()));
    // Blanks pad a shorter text over what the last one left.
    std::fprintf(stderr, "\r%-*s", drawn_, text.constData());
    std::fflush(stderr);
    drawn_ = std::max(drawn_, int(text.size()));
}

// Does nothing while no bar stands, as in the other modes, where drawn_ stays 0; notice and the
// destructor can therefore call it unconditionally.
void ProgressRenderer::clearBar() {
    if (drawn_ > 0) std::fprintf(stderr, "\r%*s\r", drawn_, "");
    drawn_ = 0;
}

void ProgressRenderer::printEvent() {
    const QJsonObject event{{"port", QFile::decodeName(port_)},
                            {"stage", stage_},
                            {"done", double(done_)},
                            {"total", double(total_)}};
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}
