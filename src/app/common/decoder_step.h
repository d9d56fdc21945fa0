// One step of the decoder component where the window only wants a picture.
#pragma once

#include <exception>

namespace quorvane {

// Runs AStep, a decoder call that answers true or false. The component raises
// for a few conditions (a file it only borrows, libraries gone), which here
// simply mean no picture.
template <typename Step>
bool DecoderStep(Step AStep) {
  try {
    return AStep();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quorvane
