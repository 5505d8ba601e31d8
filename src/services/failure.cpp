// Failure signalling and the traps. See failure.h.
#include "services/failure.h"

#include <array>
#include <new>
#include <utility>

#include "services/channels.h"
#include "services/process.h"
#include "services/screen.h"

namespace kelvane {

namespace {

struct ErrorRow {
    int number;
    std::string_view message;
};

constexpr std::array<ErrorRow, 63> error_table{{
    {1, "NEXT without FOR"},
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defined"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {17, "Cannot continue"},
    {18, "Function not defined"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR without NEXT"},
    {27, "Out of paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram NOT defined"},
    {37, "Argument-count mismatch"},
    {38, "Array NOT defined"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File NOT found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {80, "Feature removed"},
    {81, "Invalid name"},
    {82, "Table not found"},
    {83, "Index not found"},
    {84, "Invalid column"},
    {85, "No current record"},
    {86, "Duplicate value for unique index"},
    {87, "Invalid operation on null index"},
    {88, "Database needs repair"},
}};

void (*trap_handler)() = nullptr;  // armed when set
bool trap_active = false;
int current_error = 0;

}  // namespace

void raise_error(ErrorNumber number, const char* where) {
    throw Failure(number, where);
}

std::string_view error_message(int number) {
    for (const ErrorRow& row : error_table) {
        if (row.number == number)
            return row.message;
    }
    return {};
}

int error_number() {
    return current_error;
}

void set_error_trap(void (*handler)()) {
    trap_handler = handler;
    trap_active = false;
}

void resume_at(void (*point)()) {
    trap_active = false;
    point();
    // The resume point ends the run; should it come back, the run ends here.
    end_run(0);
}

void run_with_error_trap(void (*body)()) {
    Failure pending(0, "");
    try {
        body();
        return;
    } catch (const Failure& failure) {
        pending = failure;
    } catch (const std::bad_alloc&) {
        // Memory that runs out while serving is a failure like any other:
        // reported and recorded, never a crash that leaves no trace.
        pending = Failure(ErrorNumber::out_of_memory, "memory");
    }
    // Each failure raised by the handler, or by the point it resumed at,
    // enters the handler again while the trap is armed and not active.
    for (;;) {
        if (trap_handler == nullptr || trap_active)
            untrapped_failure(pending);
        trap_active = true;
        current_error = pending.number;
        try {
            trap_handler();
            end_run(0);  // a handler that forgot to resume still ends the run
        } catch (const Failure& again) {
            pending = again;
        }
    }
}

void untrapped_failure(const Failure& failure) {
    std::string_view message = failure.is(ErrorNumber::file_not_found)
                                   ? std::string_view("File not found")
                                   : error_message(failure.number);
    std::string report = "\r\n";
    report += message;
    report += " in module KELVANE at ";
    report += failure.where;
    report += "\r\n";
    screen_write_text(report);
    try {
        close_all_files();
    } catch (const Failure&) {
        // The run is ending with a failure already; a second one adds nothing.
    }
    throw RunEnd{255};
}

void reset_traps() {
    trap_handler = nullptr;
    trap_active = false;
    current_error = 0;
}

}  // namespace kelvane
