// How many programs the execution stand-in runs at once: one for each
// starter its machines' stanzas offer (the counts of their CLASS entries),
// within what the process's descriptors allow.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The most runs at once, whatever the machines offer.
constexpr size_t MAX_RUN_SLOTS = 4096;

// Descriptors a run slot may need: its request's connection and its
// child's process descriptor while it runs, and a waiting request's
// connection.
constexpr size_t DESCRIPTORS_PER_SLOT = 3;

// Descriptors kept for everything else: listeners, reports, the runs'
// files while they are launched (three for each of at most eight at once).
constexpr size_t SPARE_DESCRIPTORS = 64;

// The sum of the CLASS counts of the machines' stanzas in the configuration
// in force; a machine without a stanza offers none.
size_t configuredStarters(const std::vector<std::string> &machines);

// The slots, from 1 to MAX_RUN_SLOTS, that fit the process's descriptors:
// the soft limit is raised toward the hard one as far as they need, and
// the slots are lowered when the hard limit is too low for them.
size_t fitRunSlots(size_t wanted);
