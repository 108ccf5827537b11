/*
 * Sends one line per key in ascending order and stops at the first key that gets no reply. Writing
 * and reading share one loop and differ only in the function that makes a key's line and in the
 * timeout. A read returns just how far it got; ApplyKeyCodeReply puts the replies into a table,
 * one line at a time. SentKeyCodeTable uses the same line maker as a write, which keeps its text
 * equal to what is sent.
 */
#include "core/ops/KeyCodeTransfer.h"

#include <algorithm>
#include <functional>

#include "core/commands/Commands.h"
#include "core/link/Link.h"

namespace {
KeyCodeTransferResult run(int firstKey, int timeoutMs, KeyCodeTransferProgress* progress,
                          const std::function<QByteArray(int)>& lineOf) {
    KeyCodeTransferResult result;
    // Each pass sends a line made beforehand, so the first is made here. A first key above
    // kKeyCount skips the loop and gives lastKey 0, not completed.
    QByteArray line = firstKey <= kKeyCount ? lineOf(firstKey) : QByteArray();
    for (int key = firstKey; key <= kKeyCount; ++key) {
        if (progress) progress->keyStarting(key);
        SendLine(line);
        result.lastKey = key;
        if (progress) progress->lineSent(key);
        // The next line is made while the receiver answers this one.
        if (key < kKeyCount) line = lineOf(key + 1);
        // lastKey is already set, so a transfer that stops waiting for key 12 reports 12, not 11.
        if (!WaitReply(uint32_t(timeoutMs))) break;
    }
    // Every line was answered when the flag of the last one is up.
    result.completed = result.lastKey > 0 && ReplyFlag.isSet();
    return result;
}
}  // namespace

KeyCodeTransferResult WriteKeyCodes(const QList<KeyCodeRow>& rows,
                                    KeyCodeTransferProgress* progress) {
    // With 50 rows, key 50 takes rows[49]; keys 51 and up are still sent, with a default row.
    return WriteKeyCodes(
        [&rows](int key) { return key <= rows.size() ? rows[key - 1] : KeyCodeRow{}; }, progress);
}

KeyCodeTransferResult WriteKeyCodes(const KeyCodeRowOf& rowOf, KeyCodeTransferProgress* progress) {
    return run(1, kKeyWriteTimeoutMs, progress,
               [&rowOf](int key) { return KeyCodeWriteLine(key, rowOf(key)); });
}

KeyCodeTransferResult ReadKeyCodes(int firstKey, KeyCodeTransferProgress* progress) {
    return run(std::max(firstKey, 1), kKeyReadTimeoutMs, progress,
               [](int key) { return Cmd::KeyCodeRead(key); });
}

QByteArray SentKeyCodeTable(const KeyCodeRowOf& rowOf) {
    QByteArray text;
    for (int key = 1; key <= kKeyCount; ++key) text += KeyCodeWriteLine(key, rowOf(key)) + "\r\n";
    return text;
}

QByteArray SentKeyCodeTable(const QList<KeyCodeRow>& rows) {
    return SentKeyCodeTable(
        [&rows](int key) { return key <= rows.size() ? rows[key - 1] : KeyCodeRow{}; });
}

int ApplyKeyCodeReply(QList<KeyCodeRow>& rows, const QByteArray& renderedLine) {
    const std::optional<KeyCodeReply> reply = ParseKeyCodeReply(renderedLine);
    // The table never grows: with 50 rows, a reply for key 51 changes nothing.
    if (!reply || reply->key > rows.size()) return 0;
    KeyCodeRow& row = rows[reply->key - 1];
    row.txCode = reply->txCode;
    row.delimit = reply->delimit;
    row.repeat = reply->repeat;
    return reply->key;
}

QString WriteEndText(WriteEnd end, int lastKey) {
    switch (end) {
        case WriteEnd::Interrupted:
            return QStringLiteral("at key %1 of %2").arg(lastKey).arg(kKeyCount);
        case WriteEnd::NotAcknowledged:
            return QStringLiteral("key %1 was not acknowledged").arg(lastKey);
        case WriteEnd::PortVanished:
            return QStringLiteral(
                       "while writing key %1 of %2 (the receiver's table is half written)")
                .arg(lastKey)
                .arg(kKeyCount);
    }
    return {};
}
