// The key-code table jobs: write (and verify what was written), read into a
// file, and compare with a file. Each runs in setup mode, which it leaves
// again whatever happens.
#include <QFile>
#include <QFileInfo>

#include "cli/PortSession.h"
#include "cli/TableFile.h"
#include "core/files/KeyCodeFile.h"
#include "platform/AtomicFile.h"

namespace {

// How a table read from a receiver differs from the one it should hold: by
// what the receiver keeps of a key (its code and, for a key in use, the
// delimiter and repeat numbers).
struct TableDifference {
    int firstKey = 0;  // 0: the same
    int keys = 0;      // how many keys differ
};
TableDifference CompareKeyTables(const QList<KeyCodeRow>& wanted, const QList<KeyCodeRow>& read) {
    TableDifference d;
    for (int key = 1; key <= kKeyCount; ++key) {
        const KeyCodeRow& a = wanted[key - 1];
        const KeyCodeRow& b = read[key - 1];
        if (a.txCode != b.txCode ||
            (!a.txCode.isEmpty() && (DelimiterCode(a.delimit) != DelimiterCode(b.delimit) ||
                                     RepeatCode(a.repeat) != RepeatCode(b.repeat)))) {
            if (d.firstKey == 0) d.firstKey = key;
            ++d.keys;
        }
    }
    return d;
}

class TableJob : public PortSession {
  public:
    using PortSession::PortSession;

  protected:
    bool hasStages() const override { return true; }

    // Every table job works in setup mode, its first stage; a job whose
    // receiver does not get there ends.
    void perform(JobProgress& progress) final {
        progress.stage(QStringLiteral("setup mode"));
        if (startInSetupMode()) performInSetupMode(progress);
    }
    // The job itself, the receiver in setup mode; it leaves setup mode.
    virtual void performInSetupMode(JobProgress& progress) = 0;

    // Reads the receiver's keys as the stage "`verb` 70 keys", with its
    // steps; false when the table did not arrive whole (said why).
    bool readKeys(JobProgress& progress, const QString& verb, QList<KeyCodeRow>& rows) {
        progress.stage(QStringLiteral("%1 %2 keys").arg(verb).arg(kKeyCount));
        KeySteps steps(progress, 1, kKeyCount);
        if (!readInto(rows, &steps)) return false;
        steps.finished();
        return true;
    }

    // The table of the job's file. Read once per job: the rows a check
    // already read are the ones sent.
    bool loadTable() {
        if (job_.rows) {
            table_ = *job_.rows;
            return true;
        }
        TableFileCheck check = CheckTableFile(job_.file, job_.force);
        if (check.status != kExitOk) {
            fail(check.message, check.status);
            return false;
        }
        table_ = std::move(check.rows);
        return true;
    }

    QList<KeyCodeRow> table_;
};

class TableWriteJob final : public TableJob {
  public:
    using TableJob::TableJob;

  private:
    bool prepare() override { return loadTable(); }

    void performInSetupMode(JobProgress& progress) override {
        const QList<KeyCodeRow>& rows = table_;
        // A radio receiver tells its own id in setup mode: the journal's row
        // names the receiver whose table this is.
        if (job_.knownId.isEmpty() && radioModel()) {
            phase_ = QStringLiteral("while asking for the device id");
            result_.id = deviceId();
            if (QuitRequested()) return leaveSetupMode();
        }
        progress.stage(QStringLiteral("writing %1 keys").arg(kKeyCount));
        KeySteps steps(progress, 1, kKeyCount);
        const KeyCodeTransferResult r = WriteKeyCodes(rows, &steps);
        if (QuitRequested()) {
            phase_ = WriteEndText(WriteEnd::Interrupted, r.lastKey);
            partlyWritten(r.lastKey);
        } else if (!r.completed) {
            partlyWritten(r.lastKey);
            noAnswer(WriteEndText(vanished() ? WriteEnd::PortVanished : WriteEnd::NotAcknowledged,
                                  r.lastKey));
        } else if (!job_.verify) {
            steps.finished();
            writtenWhole();
        } else {
            steps.finished();
            writtenWhole();
            phase_ = QStringLiteral("while verifying");
            left_ = QStringLiteral("the table was written whole but not verified");
            QList<KeyCodeRow> back;
            // A stage of its own, with its own bar.
            if (readKeys(progress, QStringLiteral("verifying"), back)) {
                const TableDifference d = CompareKeyTables(rows, back);
                if (d.keys > 0)
                    fail(QStringLiteral("key %1 reads back differently").arg(d.firstKey));
                else
                    left_ = QStringLiteral("the table was written whole and verified");
            }
        }
        if (!QuitRequested()) phase_ = QStringLiteral("while leaving setup mode");
        leaveSetupMode();
        if (result_.status == kExitOk && !QuitRequested())
            result_.result = job_.verify ? QStringLiteral("ok, verified") : QStringLiteral("ok");
    }

    // The write stopped at `lastKey`: the key it waited for may have been
    // written without its answer.
    void partlyWritten(int lastKey) {
        left_ = lastKey <= 1 ? QStringLiteral("key 1 was perhaps written, no other")
                             : QStringLiteral(
                                   "keys 1 to %1 were written (key %2 perhaps), the others are "
                                   "as they were (run the command again to write the whole "
                                   "table)")
                                   .arg(lastKey - 1)
                                   .arg(lastKey);
    }

    // Every key's line was acknowledged: whatever stops the job from here,
    // the receiver holds the whole table.
    void writtenWhole() {
        phase_ = QStringLiteral("after all %1 keys were written").arg(kKeyCount);
        left_ = QStringLiteral("the table was written whole");
    }

    QString change() const override { return JobName(JobKind::TableWrite); }
    QByteArray sent() const override { return SentKeyCodeTable(table_); }
};

// Reads the receiver's table and compares it with the file; nothing is
// written.
class TableVerifyJob final : public TableJob {
  public:
    using TableJob::TableJob;

  private:
    bool prepare() override { return loadTable(); }

    void performInSetupMode(JobProgress& progress) override {
        phase_ = QStringLiteral("while reading the table");
        left_ = QStringLiteral("nothing was written");
        QList<KeyCodeRow> back;
        const bool read = readKeys(progress, QStringLiteral("reading"), back);
        leaveSetupMode();
        if (!read || QuitRequested()) return;
        const TableDifference d = CompareKeyTables(table_, back);
        if (d.keys == 0) {
            result_.result = QStringLiteral("ok, same");
        } else {
            fail(QStringLiteral("key %1 differs from the file (%2 of %3 keys differ)")
                     .arg(d.firstKey)
                     .arg(d.keys)
                     .arg(kKeyCount));
        }
    }
};

class TableReadJob final : public TableJob {
  public:
    using TableJob::TableJob;

  private:
    bool prepare() override { return outputWritable(); }

    void performInSetupMode(JobProgress& progress) override {
        QByteArray id;
        if (job_.file.contains(QLatin1String("{id}"))) {
            phase_ = QStringLiteral("while asking for the device id");
            id = result_.id = deviceId();
            if (id.isEmpty()) {
                fail(QStringLiteral("the receiver reported no device id for {id}"));
                leaveSetupMode();
                return;
            }
        }
        phase_ = QStringLiteral("while reading the table");
        left_ = QStringLiteral("no file was written");
        QList<KeyCodeRow> rows;
        const bool read = readKeys(progress, QStringLiteral("reading"), rows);
        leaveSetupMode();
        if (!read || QuitRequested()) return;  // a table that did not arrive whole is not written
        const int last = CleanKeyCodeRows(rows);
        if (job_.file == QLatin1String("-")) {
            result_.table = FormatKeyCodeFile(rows, last);
            result_.result = QStringLiteral("ok");
            return;
        }
        // Whole or not at all: the file is replaced only once it is complete.
        const QString name = TableFileName(job_.file, job_.port, id);
        // Another receiver of this run wrote that file (two receivers that
        // report the same id): its table is not replaced.
        QByteArray holder;
        if (!job_.claims.isEmpty() &&
            !OutputClaims::claim(job_.claims, QFileInfo(name).absoluteFilePath(), job_.port,
                                 &holder)) {
            fail(QStringLiteral("%1 was written by the job on %2 of this run (the same {id}?); "
                                "not replaced")
                     .arg(name, QFile::decodeName(holder)));
            return;
        }
        QString why;
        if (!WriteKeyCodeFile(name, rows, last, &why)) {
            fail(QStringLiteral("cannot write %1: %2").arg(name, why), kExitUsage);
            return;
        }
        result_.result =
            name == job_.file ? QStringLiteral("ok") : QStringLiteral("ok, %1").arg(name);
    }

    // The file a table read goes to must be writable before 70 keys are
    // asked for. A name made of the receiver's id is known only once it is
    // heard; its folder is known now.
    bool outputWritable() {
        if (job_.file == QLatin1String("-")) return true;
        if (QFileInfo(job_.file).path().contains(QLatin1String("{id}"))) return true;
        // Any plain id stands for the one to come: the folder is the same.
        const QString name = TableFileName(job_.file, job_.port, QByteArrayLiteral("id"));
        QString why;
        if (AtomicFile::checkWritable(name, &why)) return true;
        QString shown = job_.file;
        shown.replace(QLatin1String("{port}"),
                      QFileInfo(TableFileName(QStringLiteral("{port}"), job_.port, {})).fileName());
        fail(QStringLiteral("cannot write %1: %2").arg(shown, why), kExitUsage);
        return false;
    }
};

}  // namespace

std::unique_ptr<PortSession> NewTableSession(const PortJob& job) {
    switch (job.kind) {
        case JobKind::TableWrite:
            return std::make_unique<TableWriteJob>(job);
        case JobKind::TableVerify:
            return std::make_unique<TableVerifyJob>(job);
        case JobKind::TableRead:
            return std::make_unique<TableReadJob>(job);
        default:
            return nullptr;
    }
}
