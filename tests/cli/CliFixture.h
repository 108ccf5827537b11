#pragma once
// A copy of the command-line tool in a folder of its own, run as a script
// runs it: no port from the test runner's environment, and a made-up /dev
// and /sys (empty unless a test fills them) in place of this machine's.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <memory>
#include <vector>

#include "support/ProgramCopy.h"
#include "support/SimReceiver.h"

#ifndef VSL_CLI_PATH
#error "VSL_CLI_PATH names the built command-line tool"
#endif

struct Outcome {
    int status = -1;
    QByteArray out, err;
};

class CliFixture : public ProgramCopyTest {
  protected:
    // No settings file in the copy's folder: the settings are the defaults.
    void SetUp() override {
        useProgram(QStringLiteral(VSL_CLI_PATH), "vserlnk");
        // A port named in the test runner's own environment is not ours.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VSERLNK_PORT"));
        // Nor are this machine's serial ports: a run without a port probes
        // the made-up /dev and /sys of `tree`.
        env.insert(QStringLiteral("VSERLNK_DEV_DIR"), dir.filePath("tree/dev"));
        env.insert(QStringLiteral("VSERLNK_SYS_DIR"), dir.filePath("tree/sys"));
        // Local times are UTC unless a test chooses a zone.
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        process.setProcessEnvironment(env);
    }
    // <tree>/dev/<name> leading to `target`, as udev's links and nodes do.
    QString deviceLink(const QString& name, const QString& target) {
        const QString link = dir.filePath("tree/dev/" + name);
        QDir().mkpath(QFileInfo(link).path());
        QFile::remove(link);
        EXPECT_TRUE(QFile::link(target, link));
        return link;
    }
    void setEnv(const QString& name, const QString& value) {
        QProcessEnvironment env = process.processEnvironment();
        env.remove(name);
        if (!value.isEmpty()) env.insert(name, value);
        process.setProcessEnvironment(env);
    }
    Outcome finish() {
        Outcome r;
        // Every wait of the tool has its own time-out; this only catches a hang.
        EXPECT_TRUE(process.waitForFinished(60000)) << "still running";
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput();
        r.err = process.readAllStandardError();
        return r;
    }
    Outcome run(const QStringList& args) {
        start(args);
        return finish();
    }
    // Starts `count` substitute receivers (with `faults`) into `rx`, each
    // named to the tool after `args` with `flag`.
    static QStringList onReceivers(std::vector<std::unique_ptr<Receiver>>& rx, int count,
                                   QStringList args, const char* flag = "-p",
                                   const sim::Faults& faults = {}) {
        for (int i = 0; i < count; ++i) {
            rx.push_back(std::make_unique<Receiver>(sim::Model::KQ24, faults));
            EXPECT_TRUE(rx.back()->ok());
            args << flag << rx.back()->path();
        }
        return args;
    }
    // `content` as the file table.Csv in the test's folder.
    QString table(const QByteArray& content) {
        const QString path = dir.filePath("table.Csv");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
};
