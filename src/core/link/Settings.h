#pragma once
// The link's settings record, the values that travel with it, and the
// settings file that keeps them between runs.
#include <QByteArray>
#include <QString>

// Port settings and the link's state flags; a plain value record that may be
// copied and restored whole (the port search does).
struct RS232C {
    QByteArray PortName;  // device name: "ttyUSB0", "COM3" (= /dev/ttyS2) or a path
    int BaudRate = 0;
    int ByteSize = 0;     // 8 = eight data bits, anything else seven
    int StopBits = 0;     // 1 = one stop bit, anything else two
    QByteArray Parity;    // "NONE", "ODD", "EVEN"; anything else acts as "NONE"
    QByteArray SendHead;  // "STX" puts one before each sent line
    QByteArray SendDlmt;  // "ETX", "CR", "LF", "CRLF", "BCC"; anything else adds nothing
    QByteArray RecvHead;  // kept and saved only
    QByteArray RecvDlmt;  // "ETX", "CR", "LF", "CRLF"; anything else: no delimiter
    int RecvTout = 0;     // ms of silence after which a partial line is delivered
    bool IsRTS = false;
    bool IsOpen = false;
    bool IsReceiving = false;
    bool IsError = false;
};

extern RS232C ComSettings;
// Paths are held as the file system's bytes (QFile::encodeName) and opened
// through QFile::decodeName; only the settings file holds them otherwise.
extern QByteArray DataFileName;  // key-code table file last opened or saved
extern QByteArray HexFileName;   // firmware image last chosen
extern int AckLno;               // image lines per acknowledgement; 15 at every start
// After a vanished port, wait for the same adapter to come back and connect
// again (on unless the settings file says 0).
extern bool ReconnectOnReturn;
// The monitors' look and the session log last named (section MONITOR). All
// off by default, and the file holds them only once they have been changed.
extern int MonitorTimes;        // time stamps: 0 none, 1 time of day, 2 since the previous line
extern bool MonitorHex;         // the bytes that came beside each line
extern QByteArray LogFileName;  // the session log's file, the file system's bytes

// Section and key names of the settings file, in the order they are written.
namespace SettingsKeys {
inline constexpr const char* kComPort = "COMPORT";
inline constexpr const char* kFile = "FILE";
inline constexpr const char* kMonitor = "MONITOR";
}  // namespace SettingsKeys

// A path as the settings file stores it. The file's text is code page 932,
// which Windows copies of the tool read and write too: a path that code page
// holds exactly is stored in it; one it cannot hold (an accented letter, a
// character outside JIS) is stored as the file system's bytes, which are
// UTF-8, so that it still opens after a restart. Bytes that are not text of
// the file system are stored as they are.
QByteArray PathForSettings(const QByteArray& path);
// The file system's bytes for a path the settings file stores. The stored
// bytes are read as code page 932 and as UTF-8 where each reading has no
// invalid byte. When both are possible and differ, the reading that names an
// existing file wins, then the one whose folder exists, and otherwise the
// code page 932 one. Bytes that are neither are kept as they are.
QByteArray PathFromSettings(const QByteArray& stored);

// Path of the settings file: the program's name with ".ini", in the
// program's folder.
QString SettingsFilePath();
// Fills ComSettings, DataFileName, HexFileName from the file (defaults for
// what is missing or malformed), sets AckLno to 15, clears IsOpen,
// IsReceiving and ProbeDone.
void LoadSettings();
// Writes the record back. The file is replaced atomically: a failed save
// leaves the previous file whole and shows "NG ... ", the path, ": " and
// the reason in the main window's second status panel.
void SaveSettings();

// A port given for this run only (vserlnk-tool --port). LoadSettings puts it
// in place of the file's PortName; SaveSettings keeps the file's own PortName
// while the port in use is still the one given. Once another port is in use
// at a save (the operator chose one in the settings dialog), that port is
// saved as usual and the one given is forgotten. Empty: none.
void SetPortForThisRun(const QByteArray& port);
// The port given for this run while it is still the one in use; empty
// otherwise. The port search tries that port alone: the operator named it.
QByteArray PortForThisRun();

// The record and globals as they are before LoadSettings (tests).
void ResetSettingsForTests();
