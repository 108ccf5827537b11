#pragma once
// The key-code table to and from the receiver, the same for the window and
// the command-line tool: one line per key, each waited for, no retry.
//
// Writing sends keys 1 to 70 and gives each 1000 ms to be acknowledged.
// Reading asks for the keys from a first one up to 70 and gives each 500 ms;
// the replies themselves arrive through the reply handlers, which fill the
// table of whoever drives the read. Either way the first key that is not
// answered ends the transfer, and the later keys are not sent. The receiver
// must be in setup mode; entering and leaving it is the driver's part.
#include <QList>
#include <QString>
#include <functional>

#include "core/commands/KeyCodes.h"

class KeyCodeTransferProgress {
  public:
    virtual ~KeyCodeTransferProgress() = default;
    // Right before the line of `key` goes out.
    virtual void keyStarting(int key) { (void)key; }
    // Right after it went out: what can wait while the receiver answers
    // (showing the answer to the key before) is best done here.
    virtual void lineSent(int key) { (void)key; }
};

struct KeyCodeTransferResult {
    bool completed = false;  // every line sent was answered
    int lastKey = 0;         // the last key whose line went out (0: none)
};

// How a write that did not complete ended, in the words the window's
// journal row and vserlnk's report share (vserlnk puts its own "failed: "
// or "the port vanished ..." around them).
enum class WriteEnd { Interrupted, NotAcknowledged, PortVanished };
QString WriteEndText(WriteEnd end, int lastKey);

inline constexpr int kKeyWriteTimeoutMs = 1000;
inline constexpr int kKeyReadTimeoutMs = 500;

// `rows[k - 1]` is key k; missing rows count as keys without a code.
KeyCodeTransferResult WriteKeyCodes(const QList<KeyCodeRow>& rows,
                                    KeyCodeTransferProgress* progress = nullptr);
// The row of each key asked for when its line is made, which is while the
// receiver answers the key before: a table kept as text is converted key by
// key instead of all before the first line goes out.
using KeyCodeRowOf = std::function<KeyCodeRow(int key)>;
KeyCodeTransferResult WriteKeyCodes(const KeyCodeRowOf& rowOf,
                                    KeyCodeTransferProgress* progress = nullptr);
KeyCodeTransferResult ReadKeyCodes(int firstKey, KeyCodeTransferProgress* progress = nullptr);

// The table as a write sends it: the lines of keys 1 to 70 (the rows'
// codes, delimiter and repeat numbers; no comment), each ended by CR LF. It
// is what the journal keeps the SHA-256 of, so that one table gives one hash
// whichever tool sent it and however its file ended its lines.
QByteArray SentKeyCodeTable(const KeyCodeRowOf& rowOf);
QByteArray SentKeyCodeTable(const QList<KeyCodeRow>& rows);

// A key-code reply applied to a table being read: the code, delimiter and
// repeat of its key change, the comment stays. Returns the key, or 0 when
// the line is no key-code reply for a key of the table.
int ApplyKeyCodeReply(QList<KeyCodeRow>& rows, const QByteArray& renderedLine);
