#pragma once
// A fixture for tests of the link: a settings folder of its own, the
// settings at their defaults, and the link reset afterwards.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/link/Link.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Router.h"
#include "core/link/Settings.h"

class LinkFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ProgramFiles::setFolderForTests(dir.path(), QStringLiteral("tool"));
        ResetLinkForTests();
        ResetSettingsForTests();
        LoadSettings();
    }
    void TearDown() override {
        ResetLinkForTests();
        ResetSettingsForTests();
    }
    // Points the settings at a pseudo-terminal's slave.
    void usePort(const QString& path) { ComSettings.PortName = path.toLocal8Bit(); }

    QTemporaryDir dir;
};
