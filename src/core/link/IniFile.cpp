/*
 * Holds an INI file as a flat list of lines, each tagged with the section it falls in, so
 * comments, blank lines and order survive an edit. Parsing fills the list; reading and setting a
 * value both locate the key's line by the same search, and serializing writes the list out in
 * order. Lines before the first header belong to the section with the empty name.
 */
#include "core/link/IniFile.h"

namespace {
bool sameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray trimBlanks(const QByteArray& s) {
    // Only blanks and tabs: a trail byte of a double-byte character is never one of them.
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.mid(b, e - b);
}

// The key of a "key=value" line, or an empty array for any other line.
QByteArray keyOf(const QByteArray& line) {
    const qsizetype eq = line.indexOf('=');
    // No '=' at all, or nothing before it, means the line has no key.
    if (eq <= 0) return {};
    const QByteArray t = trimBlanks(line);
    if (t.startsWith(';') || t.startsWith('[')) return {};
    return trimBlanks(line.left(eq));
}
}  // namespace

IniDocument IniDocument::parse(const QByteArray& content) {
    IniDocument doc;
    QByteArray section;
    qsizetype pos = 0;
    const qsizetype n = content.size();
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && content[end] != '\r' && content[end] != '\n') ++end;
        Line line{content.mid(pos, end - pos), section, false};
        const QByteArray t = trimBlanks(line.text);
        // A '[' line without ']' is not a header: it stays in the current section and yields no
        // key. Text after the ']' is kept in the line but is not part of the name.
        if (t.startsWith('[') && t.contains(']')) {
            section = trimBlanks(t.mid(1, t.indexOf(']') - 1));
            line.section = section;
            line.isHeader = true;
        }
        doc.lines_.append(line);
        // CR LF must count as one end, or each such line would be followed by an extra empty one.
        if (end < n && content[end] == '\r' && end + 1 < n && content[end + 1] == '\n') ++end;
        pos = end + 1;
    }
    return doc;
}

qsizetype IniDocument::find(const QByteArray& section, const QByteArray& key) const {
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        // The first match wins, so a later duplicate of a key is neither read nor changed.
        if (!l.isHeader && sameName(l.section, section) && sameName(keyOf(l.text), key)) return i;
    }
    return -1;
}

std::optional<QByteArray> IniDocument::value(const QByteArray& section,
                                             const QByteArray& key) const {
    const qsizetype i = find(section, key);
    if (i < 0) return std::nullopt;
    const QByteArray& text = lines_[i].text;
    // Only the first '=' separates: "a=b=c" gives "b=c".
    return trimBlanks(text.mid(text.indexOf('=') + 1));
}

void IniDocument::setValue(const QByteArray& section, const QByteArray& key,
                           const QByteArray& value) {
    const QByteArray text = key + '=' + value;
    const qsizetype i = find(section, key);
    if (i >= 0) {
        // The whole line is replaced, so the key takes the caller's spelling and blanks around the
        // old '=' go.
        lines_[i].text = text;
        return;
    }
    // Append after the last non-blank line of the section, if the section exists.
    qsizetype insertAt = -1;
    // With "[A]", "x=1", "", "[B]", a new key for A goes to index 2, leaving the blank line before
    // "[B]".
    for (qsizetype j = 0; j < lines_.size(); ++j) {
        if (!sameName(lines_[j].section, section)) continue;
        if (lines_[j].isHeader || !trimBlanks(lines_[j].text).isEmpty()) insertAt = j + 1;
    }
    if (insertAt < 0) {
        // A blank line sets the new section apart, unless the document is empty or already ends
        // with one.
        if (!lines_.isEmpty() && !trimBlanks(lines_.last().text).isEmpty())
            lines_.append({{}, {}, false});
        lines_.append({'[' + section + ']', section, true});
        insertAt = lines_.size();
    }
    lines_.insert(insertAt, {text, section, false});
}

QByteArray IniDocument::serialize() const {
    QByteArray out;
    for (const Line& l : lines_) {
        // The last line gets an end too, even if it had none when parsed.
        out += l.text;
        out += "\r\n";
    }
    return out;
}
