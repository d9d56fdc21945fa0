// What the fuzz targets share: the codec libraries loaded once, a quiet log,
// and the process-wide library settings an option text may change put back.
//
// Each target is one LLVMFuzzerTestOneInput. Built with libFuzzer it runs
// under the fuzzer; built with replay_main.cpp it replays the committed
// corpus files in the normal test run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize);

namespace mevolt::fuzz {

// Loads the encoder set of libraries and silences the logger and the
// libraries; aborts with the loader's message when they cannot be loaded.
void LoadQuietLibraries();

// Undoes what an option such as -max_alloc or -cpuflags set for the process.
void RestoreProcessSettings();

}  // namespace mevolt::fuzz
