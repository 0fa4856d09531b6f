// Object types and attribute identifiers of the configuration objects that
// the shared tables (lib/sdo/ZV_Type.def, lib/sdo/ZV_Specification.def) do
// not carry. The numbers are this library's choice, clear of the ranges the
// tables and the job model use; an entry moves into the tables when they
// take it.
#pragma once

#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"

constexpr ZV_Type ZV_ClusterType = static_cast<ZV_Type>(245);
constexpr ZV_Type ZV_MClusterType = static_cast<ZV_Type>(246);
// A machine stanza travels apart from the machine object (ZV_MachineType).
constexpr ZV_Type ZV_MachineStanzaType = static_cast<ZV_Type>(247);

// Every stanza: its name, its statements (a ConfigStringContainer) and, for
// a class, each per-user substanza.
constexpr ZV_Specification ZV_VarConfigName = static_cast<ZV_Specification>(245001);
constexpr ZV_Specification ZV_VarConfigStatements = static_cast<ZV_Specification>(245002);
constexpr ZV_Specification ZV_VarConfigSubstanza = static_cast<ZV_Specification>(245003);

// ConfigStringContainer
constexpr ZV_Specification ZV_VarConfigStatementKeys = static_cast<ZV_Specification>(245011);
constexpr ZV_Specification ZV_VarConfigStatementValues = static_cast<ZV_Specification>(245012);
constexpr ZV_Specification ZV_VarConfigExpressionKeys = static_cast<ZV_Specification>(245013);
constexpr ZV_Specification ZV_VarConfigExpressionValues = static_cast<ZV_Specification>(245014);
