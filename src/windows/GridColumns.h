#pragma once
// Column widths that hold their texts in the font the grid really has.
//
// A grid's widths are drawn for one font. A desktop may give another (a
// Japanese font whose blanks and digits are wider, a larger size, a dense
// screen): a column that is too narrow then shows "…" in place of a key's
// number. So each column is as wide as its design says, or as its heading
// and the texts it is to show need, whichever is more.
#include <QStringList>
#include <QTableWidget>

// The width a cell of `grid` needs to show `text` whole (the item's margins
// and the grid line included).
int CellWidthFor(const QTableWidget* grid, const QString& text);
// The width the heading of `column` needs, in the heading's font (bold
// while its column is selected, where whole rows are).
int HeadingWidthFor(const QTableWidget* grid, int column);
// Sets column `column` to `design`, or wider where its heading or one of
// `texts` needs more; returns the width set.
int FitColumn(QTableWidget* grid, int column, int design, const QStringList& texts);
