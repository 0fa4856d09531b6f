// The rule for the job and step identifiers a peer sends. An identifier is
// a key of the job and step indexes, names a run folder and travels in log
// lines and tool arguments, so a peer's one is checked before any use.
#pragma once

#include <cstddef>
#include <string_view>

// The longest identifier: a step's names a folder.
constexpr size_t ZV_MAX_ID_LENGTH = 255;

// A job identifier: 1 to ZV_MAX_ID_LENGTH letters, digits, '.', '_' and '-',
// the first a letter or a digit ("node1.12").
bool isJobId(std::string_view id);

// A step identifier of the job: the characters and length of a job
// identifier, and the job's identifier, a '.' and at least one character
// more ("node1.12.0" of "node1.12").
bool isStepIdOf(std::string_view step_id, std::string_view job_id);
