#pragma once
// A small INI document of our own. QSettings would sort the keys and escape
// the values; the tool's settings file keeps its key order and its 8-bit
// (code page 932) values byte for byte. Like the classic profile functions,
// updating a key keeps every other line of the file where it was.
#include <QByteArray>
#include <QList>
#include <optional>

class IniDocument {
  public:
    // Lines may end with CR LF, LF or CR.
    static IniDocument parse(const QByteArray& content);

    // Section and key names compare without regard to ASCII case; the value
    // comes back with surrounding blanks and tabs removed.
    std::optional<QByteArray> value(const QByteArray& section, const QByteArray& key) const;
    // Replaces the key's value in place, or appends the key at the end of its
    // section, or appends the section at the end of the document.
    void setValue(const QByteArray& section, const QByteArray& key, const QByteArray& value);

    // The document with CR LF line ends.
    QByteArray serialize() const;

  private:
    struct Line {
        QByteArray text;     // the line as it stands (without its end)
        QByteArray section;  // section this line belongs to (for a header: its own)
        bool isHeader = false;
    };
    // Index of the key's line, -1 if missing.
    qsizetype find(const QByteArray& section, const QByteArray& key) const;
    QList<Line> lines_;
};
