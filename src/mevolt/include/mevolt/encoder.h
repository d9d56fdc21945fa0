// The encoder component: conversion tasks run one after another or N at a
// time (TZADidaror), the tasks themselves (TFFmpeg), their option records,
// events and hooks, application streams as inputs and outputs, and what a
// client plans a batch with (estimates of its time, of its outputs' sizes
// and of the space they need, loudness normalisation, size limits and
// quality targets).
#pragma once

#include "mevolt/encoder/batch_estimate.h"
#include "mevolt/encoder/chunked_task.h"
#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/encoder/encoder_events.h"
#include "mevolt/encoder/estimate.h"
#include "mevolt/encoder/loudness.h"
#include "mevolt/encoder/memory_io.h"
#include "mevolt/encoder/output_goal.h"
#include "mevolt/encoder/task.h"
#include "mevolt/encoder/task_ending.h"
#include "mevolt/encoder/task_options.h"
#include "mevolt/runtime/task_callbacks.h"
