// The enumerations of advance reservations shared by every program: states,
// mode bits and the kinds of reservation data of the make and change
// requests.
#pragma once

enum reservation_state_code : int {
    RESERVATION_WAITING = 0,
    RESERVATION_SETUP = 1,
    RESERVATION_ACTIVE = 2,
    RESERVATION_ACTIVE_SHARED = 3,
    RESERVATION_CANCEL = 4,
    RESERVATION_COMPLETE = 5,
};

// The state's name ("RESERVATION_ACTIVE"); "RESERVATION_UNKNOWN" for a
// value outside the enumeration. Body in
// platform/zvapi/reservation/ReservationCodes.cpp.
const char *reservation_state(int state);

// Bits of a reservation's mode word.
enum ZV_reservation_mode : int {
    RESERVATION_DEFAULT_MODE = 0,
    RESERVATION_SHARED = 1,
    RESERVATION_REMOVE_ON_IDLE = 2,
    RESERVATION_BIND_FIRM = 4,
    RESERVATION_BIND_SOFT = 8,
};

// In a change request a negative value means "no change".
enum ZV_reservation_data : int {
    RESERVATION_START_TIME = 0,
    RESERVATION_ADD_START_TIME = 1,
    RESERVATION_DURATION = 2,
    RESERVATION_ADD_DURATION = 3,
    RESERVATION_BY_NODE = 4,
    RESERVATION_ADD_NUM_NODE = 5,
    RESERVATION_BY_HOSTLIST = 6,
    RESERVATION_ADD_HOSTS = 7,
    RESERVATION_DEL_HOSTS = 8,
    RESERVATION_BY_JOBSTEP = 9,
    RESERVATION_BY_JCF = 10,
    RESERVATION_USERLIST = 11,
    RESERVATION_ADD_USERS = 12,
    RESERVATION_DEL_USERS = 13,
    RESERVATION_GROUPLIST = 14,
    RESERVATION_ADD_GROUPS = 15,
    RESERVATION_DEL_GROUPS = 16,
    RESERVATION_MODE_SHARED = 17,
    RESERVATION_MODE_REMOVE_ON_IDLE = 18,
    RESERVATION_OWNER = 19,
    RESERVATION_GROUP = 20,
    RESERVATION_BY_HX_CNODE = 21,
    RESERVATION_BY_HOSTFILE = 22,
    RESERVATION_BINDING_METHOD = 23,
    RESERVATION_EXPIRATION = 24,
    RESERVATION_RECURRENCE = 25,
    RESERVATION_OCCURRENCE = 26,
    RESERVATION_NOTIFICATION_PROGRAM = 27,
    RESERVATION_NOTIFICATION_PROGRAM_ARGS = 28,
    RESERVATION_FLOATING_RESOURCE = 29,
};
