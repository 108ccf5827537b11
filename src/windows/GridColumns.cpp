/*
 * Measures texts in the grid's present font and sets column widths from them. FitColumn takes the
 * largest need: a design of 60, a heading of 48 and texts of 52 and 75 give 75.
 */
#include "windows/GridColumns.h"

#include <QHeaderView>
#include <QStyle>
#include <algorithm>

int CellWidthFor(const QTableWidget* grid, const QString& text) {
    // The item view's own margin on each side of a cell's text, and the
    // grid line.
    const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    return grid->fontMetrics().horizontalAdvance(text) + 2 * margin + 1;
}

int HeadingWidthFor(const QTableWidget* grid, int column) {
    const QHeaderView* header = grid->horizontalHeader();
    const QTableWidgetItem* item = grid->horizontalHeaderItem(column);
    if (!item) return 0;
    QFont font = header->font();
    // The heading is measured in bold where selecting a row can embolden it; measured plain, it
    // could fit at first and be cut once selected.
    font.setBold(header->highlightSections() &&
                 grid->selectionBehavior() == QAbstractItemView::SelectRows);
    const int margin = grid->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    return QFontMetrics(font).horizontalAdvance(item->text()) + 2 * margin + 2;
}

int FitColumn(QTableWidget* grid, int column, int design, const QStringList& texts) {
    int width = std::max(design, HeadingWidthFor(grid, column));
    for (const QString& text : texts) width = std::max(width, CellWidthFor(grid, text));
    grid->setColumnWidth(column, width);
    return width;
}
