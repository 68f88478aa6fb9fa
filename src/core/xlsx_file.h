#pragma once

#include <xlsxwriter.h>

#include <QString>
#include <functional>

namespace tessavo {
class TaskControl;
}

namespace tessavo::xlsx {

// Throws tessavo::Error with libxlsxwriter's message when a call failed.
void check(lxw_error err);

// A libxlsxwriter object that came back null (it could not allocate): throws.
template <typename T>
T* made(T* object)
{
    if (!object)
        check(LXW_ERROR_MEMORY_MALLOC_FAILED);
    return object;
}

// "无法保存文件“path”：detail", the message of every failed workbook file.
QString fileError(const QString& path, const QString& detail);

struct WorkbookOptions {
    // Rows are written to disk as the next row starts: each sheet must be filled row by
    // row, top to bottom (what a sheet of a million rows needs).
    bool constantMemory = false;
};

// Writes a workbook to path. fill() builds it in a scratch file, which replaces any file
// at path only once the whole workbook is written (through a QSaveFile), so a failure
// leaves the old file, or none. An unwritable target fails before fill() is called.
// Throws tessavo::Error naming path, with the system's or libxlsxwriter's message. With a
// control, a cancel that comes before the file is replaced throws TaskCancelled and
// leaves the file at path as it was.
void saveWorkbook(const QString& path, const WorkbookOptions& options,
                  const std::function<void(lxw_workbook*)>& fill,
                  const TaskControl* control = nullptr);

}  // namespace tessavo::xlsx
