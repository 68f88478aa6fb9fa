#pragma once

#include <QString>

#include "compare/analysis_table.h"

namespace tessavo::compare {

// Rows of a worksheet below its heading row (the spreadsheet's limit is 1 048 576 rows).
inline constexpr int kMaxSheetDataRows = 1048575;

// Writes the analysis workbook of a comparison result to path:
//   按日, 按机台, 按位置, 按巡线车  the tables of analyses (按日 by day, the others worst
//                                 first as the window shows them), rates as percentages;
//   对比结果, 对比结果2, …          every row of the result, sheetRows rows per sheet;
//   图表                          the daily figures and their charts.
// Any file at path is replaced only once the whole workbook is written. Throws
// tessavo::Error naming the file when it cannot be written. With a control (work in the
// background): progress is the share of the rows written (the file is written after
// them), a cancel ends it with TaskCancelled and leaves no file.
void writeAnalysisWorkbook(const QString& path, const TCompsiteBrokenRecords& result,
                           const AnalysisSet& analyses, int sheetRows = kMaxSheetDataRows,
                           TaskControl* control = nullptr);

// The groups of an analysis in the tables' default order: most problems (漏判 + 错判)
// first, equal ones in the analysis's own order.
std::vector<const AnalysisGroup*> worstFirst(const Analysis& analysis);

}  // namespace tessavo::compare
