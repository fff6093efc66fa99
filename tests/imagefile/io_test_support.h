#pragma once
// Helpers of the tests of the image-file I/O object: the record owner the program uses, and the last
// error as UTF-8.

#include <string>

#include "common/platform.h"
#include "imagefile/image_record.h"
#include "imagefile/imgfile_io.h"

namespace testing_support {

using ::ImageRecord;

// lastError as UTF-8, for comparisons with the message texts.
inline std::string LastError(const ImgfileIO& io) { return Utf16ToUtf8(io.lastError); }

}  // namespace testing_support
