# Precompiled headers. Qt's and GoogleTest's headers are about half of what
# a source file of ours costs the compiler, and CI compiles the tree three
# times over (GCC, ASan + UBSan, TSan): each program and library with more
# than a handful of files parses them once instead of once per file.
# VSL_PRECOMPILE=OFF builds without them (to check that every file includes
# what it uses).
option(VSL_PRECOMPILE "Precompile the Qt and GoogleTest headers" ON)
set(VSL_PCH_CORE
  <QByteArray> <QByteArrayList> <QCoreApplication> <QDeadlineTimer> <QDir> <QElapsedTimer>
  <QFile> <QFileInfo> <QList> <QObject> <QString> <QStringList> <QTimer>
  <algorithm> <functional> <memory> <optional> <string> <vector>)
set(VSL_PCH_WIDGETS ${VSL_PCH_CORE}
  <QApplication> <QCheckBox> <QComboBox> <QDialog> <QLabel> <QLineEdit> <QMessageBox>
  <QPushButton> <QTableWidget>)

set(VSL_PCH_TESTS "${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h" <gtest/gtest.h>
  <gmock/gmock.h> ${VSL_PCH_WIDGETS} <QTest> <QSignalSpy> <QTemporaryDir>)

# Called once the targets exist. The test programs take theirs in
# vsl_add_test_program.
function(vsl_precompile_headers)
  if(NOT VSL_PRECOMPILE)
    return()
  endif()
  foreach(target vsl_platform vsl_core vsl_cli)
    target_precompile_headers(${target} PRIVATE ${VSL_PCH_CORE})
  endforeach()
  target_precompile_headers(vsl_windows PRIVATE ${VSL_PCH_WIDGETS})
endfunction()
