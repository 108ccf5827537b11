#pragma once
// What vserlnk writes: results on standard output, which never holds the
// program up, and errors and notes on standard error, made safe for a
// terminal. --quiet leaves the notes out.
#include <QByteArray>
#include <QString>

// Text from outside (a USB adapter's maker and serial strings, a link's
// name, a process's name, a receiver's reply) as a terminal may show it: a
// control character (C0, DEL, C1) becomes a blank, two hex digits and "h",
// as received lines show them, so that no escape sequence reaches the
// terminal; a blank parts it from the text after it.
QString Printable(const QString& text);

// "vserlnk: LINE" on standard error.
void PrintError(const QString& line);
// A note for the operator on standard error (which port was found, what a
// watch watches, its totals): left out with --quiet.
void PrintNote(const QString& line);
void SetQuiet(bool quiet);

// Standard output: what the reader has not taken yet waits and goes out as
// the reader takes it (see Output.cpp).
void WriteOutput(const QByteArray& bytes);
// At the end: serves events until everything went (or the reader went, or
// the run is being stopped).
void FinishOutput();
// At the start: a standard descriptor the caller closed is held by
// /dev/null (no file of the run takes its number); output to a closed
// standard output counts as not written.
void CheckStandardOutput();
// After FinishOutput: why something that was to go to standard output did
// not (a full disk, a file-size limit, a closed output), with the final
// close checked; empty when all of it went (or the reader went away).
QString OutputFailure();

// A receiver's text (code page 932) as Unicode.
QString Shown(const QByteArray& cp932);
// A cell of a table on standard output: one line, "-" for nothing, what
// comes from outside made printable.
QByteArray TableCell(const QString& text);

// -v: every line on the link, with the seconds since the start, on
// standard error: "0.012 ttyUSB0 > Ver", "0.031 ttyUSB0 < V-SERLNK-...".
void TraceLinkLines();
