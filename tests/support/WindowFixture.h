#pragma once
// A fixture for tests of the windows: a folder of its own for the tool's
// files, recorded sounds, a port catalogue the test chooses, and the
// windows created under a title the test chooses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/journal/Journal.h"
#include "core/link/Link.h"
#include "core/link/ProductVariant.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Settings.h"
#include "platform/PortCatalogue.h"
#include "platform/Sound.h"
#include "windows/D_Main.h"
#include "windows/Forms.h"

class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ProgramFiles::setFolderForTests(dir.path(), QStringLiteral("tool"));
        // The windows follow the serial ports of a tree of the test's own,
        // where a test plugs adapters in as links.
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("dev")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sys")));
        SetPortWatcherRoots(devDir(), dir.filePath(QStringLiteral("sys")));
        ResetLinkForTests();
        ResetSettingsForTests();
        auto recorder = std::make_unique<RecordingSoundPlayer>();
        sounds = recorder.get();
        Sound::setPlayer(std::move(recorder));
    }
    void TearDown() override {
        DestroyForms();
        Journal::resetForTests();
        ResetLinkForTests();
        ResetSettingsForTests();
        SetPortCatalogue(nullptr);
        SetPortWatcherRoots({}, {});
        Sound::setPlayer(nullptr);
    }
    // The device folder the windows' port watcher looks at.
    QString devDir() const { return dir.filePath(QStringLiteral("dev")); }
    // The ports the search may try, in this order.
    void usePorts(const QList<QString>& paths) {
        QList<PortInfo> ports;
        for (const QString& p : paths) ports << PortInfo{p.toLocal8Bit(), p, QString()};
        SetPortCatalogue(std::make_unique<FixedPortCatalogue>(ports));
    }
    // Writes a settings file naming `port`, as a user's earlier run would.
    void writeSettings(const QString& port) {
        ComSettings.PortName = port.toLocal8Bit();
        ComSettings.BaudRate = 115200;
        ComSettings.ByteSize = 8;
        ComSettings.StopBits = 1;
        ComSettings.Parity = "NONE";
        ComSettings.SendHead = "\x96\xb3\x82\xb5";
        ComSettings.SendDlmt = "CRLF";
        ComSettings.RecvHead = "\x96\xb3\x82\xb5";
        ComSettings.RecvDlmt = "CRLF";
        ComSettings.RecvTout = 50;
        SaveSettings();
    }
    // `lines` as the file image.Hex in the test's folder, named in the
    // settings as the image to update with.
    void useImage(const QByteArrayList& lines) {
        const QString path = dir.filePath(QStringLiteral("image.Hex"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (const QByteArray& line : lines) f.write(line + "\r\n");
        ASSERT_TRUE(f.flush());
        HexFileName = QFile::encodeName(path);
    }
    // Creates the windows (model by title) and shows the main window.
    TfrmMain* start(const QString& title = ApplicationTitleFor(QStringLiteral("KQ24")),
                    bool show = true) {
        CreateForms(title);
        if (show) frmMain->show();
        return frmMain;
    }
    // Waits for the first showing's search to end (a deadline for a loaded
    // machine; it returns as soon as the port is open).
    bool waitConnected(int ms = 15000) {
        return QTest::qWaitFor([] { return ProbeDone && ComSettings.IsOpen; }, ms);
    }

    QTemporaryDir dir;
    RecordingSoundPlayer* sounds = nullptr;
};
