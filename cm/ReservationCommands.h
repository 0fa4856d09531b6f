// The reservation request handlers.
#pragma once

#include "cm/Acknowledge.h"
#include "cm/UserCmd.h"

// Hands the make, change, remove, bind and query requests to the same acknowledge macro, with
// UserCommand as base; none takes the NO_CONTROL form.
ZV_CM_ACK_TRANSACTION(MakeReservationInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(ChangeReservationInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(RemoveReservationInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(JobBindInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(QueryReservationsInboundTransaction, UserCommand);
