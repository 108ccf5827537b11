#include "core/link/Settings.h"

#include <QFile>
#include <optional>

#include "core/commands/Numbers.h"
#include "core/link/IniFile.h"
#include "core/link/Link.h"
#include "core/link/ProgramFiles.h"
#include "platform/AtomicFile.h"

RS232C ComSettings;
QByteArray DataFileName;
QByteArray HexFileName;
int AckLno = 0;

namespace {

// "無し" (none) in code page 932: the settings dialog's word for no header or
// no delimiter.
const QByteArray kNone = QByteArray("\x96\xb3\x82\xb5");

int isRtsStorage;  // IsRTS travels through the file as an integer

// The file's rows in their written order. Kept in one list so that load and
// save cannot disagree on names, order or defaults.
enum class Kind { Text, Int };
struct Row {
    const char* section;
    const char* key;
    Kind kind;
    QByteArray* text;
    int* number;
    QByteArray textDefault;
    int intDefault;
};

QList<Row> rows() {
    using namespace SettingsKeys;
    RS232C& s = ComSettings;
    return {
        {kComPort, "PortName", Kind::Text, &s.PortName, nullptr, "COM3", 0},
        {kComPort, "BaudRate", Kind::Int, nullptr, &s.BaudRate, {}, 115200},
        {kComPort, "ByteSize", Kind::Int, nullptr, &s.ByteSize, {}, 8},
        {kComPort, "StopBits", Kind::Int, nullptr, &s.StopBits, {}, 1},
        {kComPort, "Parity__", Kind::Text, &s.Parity, nullptr, "NONE", 0},
        {kComPort, "SendHead", Kind::Text, &s.SendHead, nullptr, kNone, 0},
        {kComPort, "SendDlmt", Kind::Text, &s.SendDlmt, nullptr, "CRLF", 0},
        {kComPort, "RecvHead", Kind::Text, &s.RecvHead, nullptr, kNone, 0},
        {kComPort, "RecvDlmt", Kind::Text, &s.RecvDlmt, nullptr, "CRLF", 0},
        {kComPort, "RecvTout", Kind::Int, nullptr, &s.RecvTout, {}, 50},
        {kComPort, "IsRTS___", Kind::Int, nullptr, &isRtsStorage, {}, 0},
        {kFile, "DataFile", Kind::Text, &DataFileName, nullptr, {}, 0},
        {kFile, "Hex_File", Kind::Text, &HexFileName, nullptr, {}, 0},
    };
}

}  // namespace

QString SettingsFilePath() {
    return ProgramFiles::pathWithExtension(QStringLiteral(".ini"));
}

void LoadSettings() {
    QFile file(SettingsFilePath());
    IniDocument ini;
    if (file.open(QIODevice::ReadOnly)) ini = IniDocument::parse(file.readAll());

    for (const Row& r : rows()) {
        const std::optional<QByteArray> v = ini.value(r.section, r.key);
        if (r.kind == Kind::Text) {
            *r.text = v ? *v : r.textDefault;
        } else {
            const std::optional<int> n = v ? ParseWholeNumber(v->trimmed()) : std::nullopt;
            *r.number = n ? *n : r.intDefault;
        }
    }
    ComSettings.IsRTS = isRtsStorage != 0;
    AckLno = 15;
    ComSettings.IsOpen = false;
    ComSettings.IsReceiving = false;
    ProbeDone = false;
}

void SaveSettings() {
    const QString path = SettingsFilePath();
    // Start from the file as it is, so that lines we do not own survive.
    IniDocument ini;
    {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly)) ini = IniDocument::parse(old.readAll());
    }
    isRtsStorage = ComSettings.IsRTS ? 1 : 0;
    for (const Row& r : rows()) {
        ini.setValue(r.section, r.key,
                     r.kind == Kind::Text ? *r.text : QByteArray::number(*r.number));
    }

    if (!AtomicFile::write(path, ini.serialize()))
        CurrentLinkUi().showSettingsError(QStringLiteral("NG ... ") + path);
}

void ResetSettingsForTests() {
    ComSettings = RS232C{};
    DataFileName.clear();
    HexFileName.clear();
    AckLno = 0;
}
