// Attribute identifiers of a reservation's stream form. No shared number
// was given for them, so they are allocated here, in the free range 68001 to
// 68099; move them into lib/sdo/ZV_Specification.def when the table takes
// them (until then their name in log lines is "UNKNOWN").
#pragma once

#include "lib/sdo/ZV_Specification.h"

constexpr ZV_Specification reservationSpec(int number) {
    return static_cast<ZV_Specification>(number);
}

constexpr ZV_Specification ZV_VarReservationID = reservationSpec(68001);
constexpr ZV_Specification ZV_VarReservationStatus = reservationSpec(68002);
constexpr ZV_Specification ZV_VarReservationStateFlag = reservationSpec(68003);
constexpr ZV_Specification ZV_VarReservationMode = reservationSpec(68004);
constexpr ZV_Specification ZV_VarReservationDuration = reservationSpec(68005);
constexpr ZV_Specification ZV_VarReservationExpiration = reservationSpec(68006);
constexpr ZV_Specification ZV_VarReservationActualStartTime = reservationSpec(68007);
constexpr ZV_Specification ZV_VarReservationActualEndTime = reservationSpec(68008);
constexpr ZV_Specification ZV_VarReservationOccurrenceID = reservationSpec(68009);
constexpr ZV_Specification ZV_VarReservationUpdateCount = reservationSpec(68010);
constexpr ZV_Specification ZV_VarReservationModificationTime = reservationSpec(68011);
constexpr ZV_Specification ZV_VarReservationLastModifiedBy = reservationSpec(68012);
constexpr ZV_Specification ZV_VarReservationNotificationProgram = reservationSpec(68013);
constexpr ZV_Specification ZV_VarReservationNotificationProgramArgs = reservationSpec(68014);
constexpr ZV_Specification ZV_VarReservationContainerJobStepId = reservationSpec(68015);
constexpr ZV_Specification ZV_VarReservationFlexibleUserNumNodes = reservationSpec(68016);
constexpr ZV_Specification ZV_VarReservationFlexibleUserHostList = reservationSpec(68017);
constexpr ZV_Specification ZV_VarReservationFlexibleUserJCF = reservationSpec(68018);
constexpr ZV_Specification ZV_VarReservationFlexibleUserHostFile = reservationSpec(68019);
constexpr ZV_Specification ZV_VarReservationFlexibleUserFloatingResList = reservationSpec(68020);
constexpr ZV_Specification ZV_VarReservationFlexibleUserSelectionMethod = reservationSpec(68021);
constexpr ZV_Specification ZV_VarReservationAlternateResourceTimes = reservationSpec(68022);
constexpr ZV_Specification ZV_VarReservationAlternateNodes = reservationSpec(68023);
// The resource list travels as two arrays of the same length, names first.
constexpr ZV_Specification ZV_VarReservationResourceNames = reservationSpec(68024);
constexpr ZV_Specification ZV_VarReservationResourceAmounts = reservationSpec(68025);
