#pragma once
// The process-wide libtiff message state shared by the TIFF reader and writer. libtiff reports errors
// through one global handler; the handler keeps the last text here until a failing TIFF load or save
// appends it to its own message. Not thread-safe: TIFF loads and saves run on one thread.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

constexpr size_t kTiffErrorTextSize = 1024;

// The last error text libtiff reported, zero-terminated (at most 1,023 bytes).
extern char tiffErrorText[kTiffErrorTextSize];
// 1 while tiffErrorText holds a text that no failed load or save has reported yet.
extern int32_t tiffErrorPending;

// The first warning that means damage that libjpeg gave while it decoded a JPEG-compressed strip (the
// data ended early or was corrupt, and libjpeg filled in what it lacked), and the number of such
// warnings, since the last BeginTiffOperation.
constexpr size_t kTiffWarningTextSize = 256;
extern char tiffLibjpegWarning[kTiffWarningTextSize];
extern long tiffLibjpegWarnings;

// Keeps libjpeg's warnings that mean damage in tiffLibjpegWarning; libtiff's own warnings and
// libjpeg's others are dropped.
extern "C" void TiffWarningHandler(const char* module, const char* format, va_list args);
// Stores libtiff's formatted error text and marks it pending; the module name is ignored.
extern "C" void TiffErrorHandler(const char* module, const char* format, va_list args);

// Installs both handlers and forgets any pending text and warning, so that a load or save reports only
// the libtiff errors and libjpeg warnings that arose during it.
void BeginTiffOperation();

// Appends the pending libtiff text (if any) to the wide message `message` of `capacity` units, cut
// where the buffer is full, and clears the pending flag.
void AppendPendingTiffError(char16_t* message, size_t capacity);
