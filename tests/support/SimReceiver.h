#pragma once
// The substitute receiver for window tests, started in this process on a
// pseudo-terminal of its own.
#include <QByteArrayList>
#include <QString>
#include <QTest>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Substitute.h"

// The substitute receiver, started in this process.
class Receiver {
  public:
    explicit Receiver(sim::Model model = sim::Model::KQ24, sim::Faults faults = {}) {
        sim::Options o;
        o.model = model;
        o.faults = std::move(faults);
        begin(o);
    }
    // With its log kept (every line both ways, in order; see log()).
    explicit Receiver(const sim::Options& options) { begin(options); }
    bool ok() const { return started_; }
    QString path() const { return QString::fromStdString(sub_->slavePath()); }
    sim::Snapshot snapshot() const { return sub_->snapshot(); }
    // The command lines received so far, without their CR LF.
    QByteArrayList lines() const {
        QByteArrayList out = QByteArray::fromStdString(snapshot().received).split('\n');
        out.removeLast();  // after the last line end
        for (QByteArray& l : out) l.chop(l.endsWith('\r') ? 1 : 0);
        return out;
    }
    int count(const QByteArray& line) const { return lines().count(line); }
    bool waitFor(const QByteArray& line, int ms = 5000) const {
        return QTest::qWaitFor([&] { return lines().contains(line); }, ms);
    }
    sim::Substitute& sub() { return *sub_; }
    std::vector<std::string> log() const {
        std::lock_guard lock(*logMu_);
        return *log_;
    }

  private:
    void begin(const sim::Options& o) {
        auto entries = log_;
        auto mu = logMu_;
        sub_ = std::make_unique<sim::Substitute>(o, [entries, mu](const std::string& entry) {
            std::lock_guard lock(*mu);
            entries->push_back(entry);
        });
        std::string error;
        started_ = sub_->start(&error);
    }
    std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> logMu_ = std::make_shared<std::mutex>();
    std::unique_ptr<sim::Substitute> sub_;
    bool started_ = false;
};

// Faults that silence the receiver from its `line`-th received line on.
inline sim::Faults SilentFrom(uint64_t line) {
    sim::Faults f;
    f.silentFrom = line;
    return f;
}
