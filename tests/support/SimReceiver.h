#pragma once
// The substitute receiver for window tests, started in this process on a
// pseudo-terminal of its own.
#include <QByteArrayList>
#include <QString>
#include <QTest>
#include <memory>

#include "Substitute.h"

// The substitute receiver, started in this process.
class Receiver {
  public:
    explicit Receiver(sim::Model model = sim::Model::KQ24, sim::Faults faults = {}) {
        sim::Options o;
        o.model = model;
        o.faults = std::move(faults);
        sub_ = std::make_unique<sim::Substitute>(o);
        std::string error;
        started_ = sub_->start(&error);
    }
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

  private:
    std::unique_ptr<sim::Substitute> sub_;
    bool started_ = false;
};

// Faults that silence the receiver from its `line`-th received line on.
inline sim::Faults SilentFrom(uint64_t line) {
    sim::Faults f;
    f.silentFrom = line;
    return f;
}
