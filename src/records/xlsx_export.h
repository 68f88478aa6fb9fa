#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "core/wall_time.h"

namespace tessavo::records {

class BrokenRecord;

// One listed record as the export writes it: the plain texts of the grid's fields.
struct ExportRow {
    WallSeconds recTime = 0;
    bool hasTime = false;
    QString machine, spindle, posx, pos4, pos3, pos2, pos1, remark;
};

// The record as the export writes it: a missing time (also the zero date of old rows)
// leaves the time cell empty, a null field is empty text.
ExportRow exportRowOf(const BrokenRecord& record);

// Writes the break-record workbook "包覆生产人工巡检断线记录表" to path, replacing any file
// there only once the whole workbook is written (a failure leaves the old file, or none).
//
// displayOrder: the grid's design indexes 0..8 (0 时间, 1 机台号, 2 锭位号, 3 人工打断,
// 4 氨纶导丝钩, 5 铝筒管, 6 皮压辊, 7 兔子嘴, 8 备注) in display order; the k-th of them fills
// sheet column k + 1 after the serial number in column A, under its own heading.
// progress(done) is called after each row (it may be empty).
// Throws tessavo::Error with the system's message when the file cannot be written,
// std::invalid_argument for a display order with an unknown or repeated index.
void writeBrokenRecWorkbook(const QString& path, const std::vector<int>& displayOrder,
                            const std::vector<ExportRow>& rows,
                            const std::function<void(int done)>& progress);

}  // namespace tessavo::records
