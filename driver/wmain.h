#pragma once

// The program's wide-character entry point; main() decodes the UTF-8 arguments and calls it.
int wmain(int argc, char16_t** argv);
