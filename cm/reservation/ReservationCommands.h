// The reservation request handlers.
#pragma once

#include "cm/core/NotServed.h"
#include "cm/request/UserCmd.h"

// Declares five reservation request handlers through one macro, each with its own class name and
// UserCommand as second argument; no other code is added here.
ZV_CM_NOT_SERVED_TRANSACTION(MakeReservationInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(ChangeReservationInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(RemoveReservationInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(JobBindInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(QueryReservationsInboundTransaction, UserCommand);
