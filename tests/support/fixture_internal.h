// Pieces shared by the fixture writer and the fixture reader.
#pragma once

#include <string>

namespace mevolt::test::fixture_detail {

// The libraries' text for an error code.
std::string ErrorText(int AError);

// Throws std::runtime_error "<AWhat>: <error text>" when AResult is negative;
// returns AResult otherwise.
int Check(int AResult, const std::string& AWhat);

// Loads the codec libraries for the test program; throws if they cannot be loaded.
void LoadLibraries();

}  // namespace mevolt::test::fixture_detail
