// The settings file: whatever a file holds, loading it, saving and loading
// again gives the same record, and a second save writes the same bytes.
//
// Input: the settings file's content.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "FuzzCheck.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Settings.h"

namespace {

QTemporaryDir* folder;

struct Record {
    RS232C s;
    QByteArray dataFile, hexFile;
    int ackLno;
    bool operator==(const Record& o) const {
        return s.PortName == o.s.PortName && s.BaudRate == o.s.BaudRate &&
               s.ByteSize == o.s.ByteSize && s.StopBits == o.s.StopBits && s.Parity == o.s.Parity &&
               s.SendHead == o.s.SendHead && s.SendDlmt == o.s.SendDlmt &&
               s.RecvHead == o.s.RecvHead && s.RecvDlmt == o.s.RecvDlmt &&
               s.RecvTout == o.s.RecvTout && s.IsRTS == o.s.IsRTS && dataFile == o.dataFile &&
               hexFile == o.hexFile && ackLno == o.ackLno;
    }
};

Record current() {
    return {ComSettings, DataFileName, HexFileName, AckLno};
}

QByteArray fileContent() {
    QFile f(SettingsFilePath());
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Shared memory when there is some: four file operations per input.
    const QString base =
        QFile::exists("/dev/shm") ? QStringLiteral("/dev/shm/vsl-fuzz-XXXXXX") : QString();
    folder = base.isEmpty() ? new QTemporaryDir : new QTemporaryDir(base);
    FUZZ_CHECK(folder->isValid());
    ProgramFiles::setFolderForTests(folder->path(), QStringLiteral("fuzz"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile f(SettingsFilePath());
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    ResetSettingsForTests();
    LoadSettings();
    const Record loaded = current();

    SaveSettings();
    const QByteArray saved = fileContent();
    ResetSettingsForTests();
    LoadSettings();
    FUZZ_CHECK(current() == loaded);

    SaveSettings();
    FUZZ_CHECK(fileContent() == saved);
    return 0;
}
