#pragma once
// A test that runs one of the built programs as a user runs it: a copy in a
// folder of its own (which then holds the program's files), started as a
// separate process, never left running after the test.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

class ProgramCopyTest : public ::testing::Test {
  protected:
    // Copies `built` into the folder as `name`.
    void useProgram(const QString& built, const QString& name) {
        ASSERT_TRUE(dir.isValid());
        program = dir.filePath(name);
        ASSERT_TRUE(QFile::copy(built, program));
    }
    void start(const QStringList& args = {}) {
        process.setWorkingDirectory(dir.path());
        process.start(program, args);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QTemporaryDir dir;
    QString program;
    QProcess process;
};
