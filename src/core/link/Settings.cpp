#include "core/link/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <optional>

#include "core/commands/Numbers.h"
#include "core/link/IniFile.h"
#include "core/link/Link.h"
#include "core/link/ProgramFiles.h"
#include "platform/AtomicFile.h"
#include "platform/SmallFile.h"
#include "platform/TextCodec.h"

RS232C ComSettings;
QByteArray DataFileName;
QByteArray HexFileName;
int AckLno = 0;
bool ReconnectOnReturn = true;
int MonitorTimes = 0;
bool MonitorHex = false;
QByteArray LogFileName;

namespace {

// "無し" (none) in code page 932: the settings dialog's word for no header or
// no delimiter.
const QByteArray kNone = QByteArray("\x96\xb3\x82\xb5");

int isRtsStorage;       // IsRTS travels through the file as an integer
int reconnectStorage;   // so does ReconnectOnReturn
int monitorHexStorage;  // and MonitorHex

QByteArray portForThisRun;  // see SetPortForThisRun
QByteArray filePortName;    // the file's own PortName while a port for this run is in use

// The file's rows in their written order. Kept in one list so that load and
// save cannot disagree on names, order or defaults.
enum class Kind { Text, Int, Path };
struct Row {
    const char* section;
    const char* key;
    Kind kind;
    QByteArray* text;
    int* number;
    QByteArray textDefault;
    int intDefault;
    // Written only once it differs from its default or the file has it: the
    // file of an operator who never used it stays as it was.
    bool optional = false;
};

QList<Row> rows() {
    using namespace SettingsKeys;
    RS232C& s = ComSettings;
    return {
        {kComPort, "PortName", Kind::Path, &s.PortName, nullptr, "COM3", 0},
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
        // Newer than the keys above, so after them: readers that do not know
        // it skip it, and a file without it keeps reconnecting on.
        {kComPort, "Reconnct", Kind::Int, nullptr, &reconnectStorage, {}, 1},
        {kFile, "DataFile", Kind::Path, &DataFileName, nullptr, {}, 0},
        {kFile, "Hex_File", Kind::Path, &HexFileName, nullptr, {}, 0},
        {kMonitor, "TimeStmp", Kind::Int, nullptr, &MonitorTimes, {}, 0, true},
        {kMonitor, "HexView_", Kind::Int, nullptr, &monitorHexStorage, {}, 0, true},
        {kMonitor, "Log_File", Kind::Path, &LogFileName, nullptr, {}, 0, true},
    };
}

std::optional<QString> readAsCp932(const QByteArray& bytes) {
    const QString s = TextCodec::toUnicode(bytes);
    if (s.contains(QChar(QChar::ReplacementCharacter))) return std::nullopt;
    return s;
}

std::optional<QString> readAsUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString s = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return s;
}

bool fileExists(const QString& path) {
    return QFileInfo::exists(path);
}
bool folderExists(const QString& path) {
    return QFileInfo(QFileInfo(path).absolutePath()).isDir();
}

}  // namespace

QByteArray PathForSettings(const QByteArray& path) {
    const std::optional<QString> name = readAsUtf8(path);
    if (!name) return path;
    const QByteArray cp932 = TextCodec::fromUnicode(*name);
    return TextCodec::toUnicode(cp932) == *name ? cp932 : path;
}

QByteArray PathFromSettings(const QByteArray& stored) {
    const std::optional<QString> cp932 = readAsCp932(stored);
    const std::optional<QString> utf8 = readAsUtf8(stored);
    if (!cp932) return stored;  // UTF-8, or no text at all: the bytes as they are
    if (!utf8 || *utf8 == *cp932) return QFile::encodeName(*cp932);
    // Both readings are text (a code page 932 name can look like UTF-8, and
    // the other way round): the one that finds something on disk is meant.
    for (bool (*exists)(const QString&) : {fileExists, folderExists}) {
        const bool a = exists(*cp932);
        const bool b = exists(*utf8);
        if (a != b) return a ? QFile::encodeName(*cp932) : stored;
    }
    return QFile::encodeName(*cp932);
}

QString SettingsFilePath() {
    return ProgramFiles::pathWithExtension(QStringLiteral(".ini"));
}

namespace {
// A settings file is a few hundred bytes; one far larger is not ours to
// read whole, nor to write back (it is left as it is).
constexpr qint64 kSettingsFileLimit = 1 << 20;

// The settings file as it is: parsed, or why it cannot be (nothing there
// is no reason: the settings are the defaults then).
IniDocument readSettingsFile(QString* why) {
    const QString path = SettingsFilePath();
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return {};
    const SmallFile file = ReadSmallFile(path, kSettingsFileLimit);
    if (file.status == SmallFile::Status::TooLarge)
        *why = QStringLiteral("it is larger than %1 KiB").arg(kSettingsFileLimit / 1024);
    else if (!file.ok())
        *why = file.why;
    return file.ok() ? IniDocument::parse(file.bytes) : IniDocument();
}
}  // namespace

void LoadSettings() {
    QString why;
    const IniDocument ini = readSettingsFile(&why);
    if (!why.isEmpty())
        CurrentLinkUi().showSettingsError(QStringLiteral("NG ... ") + SettingsFilePath() +
                                          QStringLiteral(": not read, ") + why);

    for (const Row& r : rows()) {
        const std::optional<QByteArray> v = ini.value(r.section, r.key);
        if (r.kind == Kind::Text) {
            *r.text = v ? *v : r.textDefault;
        } else if (r.kind == Kind::Path) {
            *r.text = v ? PathFromSettings(*v) : r.textDefault;
        } else {
            const std::optional<int> n = v ? ParseWholeNumber(v->trimmed()) : std::nullopt;
            *r.number = n ? *n : r.intDefault;
        }
    }
    ComSettings.IsRTS = isRtsStorage != 0;
    ReconnectOnReturn = reconnectStorage != 0;
    MonitorHex = monitorHexStorage != 0;
    filePortName = ComSettings.PortName;
    if (!portForThisRun.isEmpty()) ComSettings.PortName = portForThisRun;
    AckLno = 15;
    ComSettings.IsOpen = false;
    ComSettings.IsReceiving = false;
    ProbeDone = false;
}

void SaveSettings() {
    const QString path = SettingsFilePath();
    // Start from the file as it is, so that lines we do not own survive. A
    // file that cannot be read as one is left as it is.
    QString unreadable;
    IniDocument ini = readSettingsFile(&unreadable);
    if (!unreadable.isEmpty()) {
        CurrentLinkUi().showSettingsError(QStringLiteral("NG ... ") + path +
                                          QStringLiteral(": not written, ") + unreadable);
        return;
    }
    isRtsStorage = ComSettings.IsRTS ? 1 : 0;
    reconnectStorage = ReconnectOnReturn ? 1 : 0;
    monitorHexStorage = MonitorHex ? 1 : 0;
    if (!portForThisRun.isEmpty() && ComSettings.PortName != portForThisRun) portForThisRun.clear();
    for (const Row& r : rows()) {
        if (r.optional && !ini.value(r.section, r.key) &&
            (r.text ? *r.text == r.textDefault : *r.number == r.intDefault))
            continue;
        const QByteArray* text = r.text;
        if (text == &ComSettings.PortName && !portForThisRun.isEmpty()) text = &filePortName;
        ini.setValue(r.section, r.key,
                     r.kind == Kind::Text   ? *text
                     : r.kind == Kind::Path ? PathForSettings(*text)
                                            : QByteArray::number(*r.number));
    }

    QString why;
    if (!AtomicFile::write(path, ini.serialize(), &why))
        CurrentLinkUi().showSettingsError(QStringLiteral("NG ... ") + path + QStringLiteral(": ") +
                                          why);
}

QByteArray PortForThisRun() {
    return ComSettings.PortName == portForThisRun ? portForThisRun : QByteArray();
}

void SetPortForThisRun(const QByteArray& port) {
    portForThisRun = port;
}

void ResetSettingsForTests() {
    ComSettings = RS232C{};
    portForThisRun.clear();
    filePortName.clear();
    DataFileName.clear();
    HexFileName.clear();
    AckLno = 0;
    ReconnectOnReturn = true;
    MonitorTimes = 0;
    MonitorHex = false;
    LogFileName.clear();
}
