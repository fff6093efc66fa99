#pragma once
// How a fatal libjpeg error reaches the routine that drives the library.
//
// libjpeg calls the error manager's error_exit for a fatal error and must never get control back
// from it. JpegErrorExit (imgfile_io.h) therefore long-jumps to the point that the driving routine
// installed in jpegErrorJump. The pattern, in a small C-style function that owns no C++ object with
// a destructor (variables changed after setjmp and read after the jump must be volatile):
//
//   static void DecodeSteps(void* context) {  // C-style: no object with a destructor
//     auto* run = static_cast<DecodeRun*>(context);
//     ... jpeg_read_header, jpeg_start_decompress, jpeg_read_scanlines ...
//   }
//   if (!RunUnderJpegRecovery(DecodeSteps, &run)) {
//     // the library's text is still in cinfo->err
//     char text[JMSG_LENGTH_MAX];
//     FormatJpegMessage(reinterpret_cast<j_common_ptr>(cinfo), text);
//   }
//
// RunUnderJpegRecovery (below) is the only place that calls setjmp and installs the point.
//
// JpegErrorExit clears jpegErrorJump before it jumps, so a point is used at most once. A fatal error
// with no point installed is a programming error: the text goes to stderr and the process aborts,
// since returning into the library is not allowed.

#include <csetjmp>
#include <cstdio>  // before jpeglib.h

#include <jpeglib.h>

// The recovery point of the JPEG operation in progress, or null. Process-wide, like the error
// manager itself: no two JPEG operations may run at the same time.
extern std::jmp_buf* jpegErrorJump;

// The text of the first warning that means damage (a file that ends early, corrupt data decoded
// around) since the error manager was last initialised; the manager's num_warnings counts all of
// those, and only those. Process-wide, like the manager.
extern char jpegFirstWarning[JMSG_LENGTH_MAX];

// Initialises the process-wide jpegErrorManager as libjpeg's standard manager and then replaces its
// error_exit, emit_message and output_message handlers by the program's own (jpeg_std_error resets
// every handler, so the replacement must come after it); the warning count and jpegFirstWarning start
// empty. Returns &jpegErrorManager, ready to be stored in a libjpeg object's `err` before
// jpeg_create_decompress / jpeg_create_compress.
jpeg_error_mgr* InitJpegErrorManager();

// The one recovery point of the program: saves the installed point, installs its own, runs
// step(context) and puts the saved point back on both ways out. Returns false when a fatal library
// error jumped out of `step` (the library's text is then still in the object's err); an exception
// from `step` passes through with the saved point put back. The helper's
// frame holds no C++ object with a destructor; `step` and the functions it calls must not either
// while the library runs, and everything they change that the caller reads lives behind `context`.
bool RunUnderJpegRecovery(void (*step)(void* context), void* context);

// Creates a decompression object under a recovery point; false when the library refused (the object
// then holds no memory manager, mem null, which jpeg_destroy_decompress accepts).
bool CreateJpegDecompressor(j_decompress_ptr cinfo);

// Has the library format the text of its last message (UTF-8) into a buffer of JMSG_LENGTH_MAX bytes.
void FormatJpegMessage(j_common_ptr cinfo, char* buffer);
