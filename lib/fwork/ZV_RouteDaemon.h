// The kinds of program a stream's route word names as sender and receiver.
#pragma once

enum ZV_RouteDaemon : int {
    ZV_XactIgnore = 0,
    ZV_XactCommand = 1,
    ZV_XactSchedd = 2,
    ZV_XactCM = 3,
    ZV_XactStartd = 4,
    ZV_XactStarter = 5,
    ZV_XactQueue = 6,
    ZV_XactHistory = 7,
    ZV_XactAPI = 8,
    ZV_XactMaster = 9,
    ZV_XactBuf = 10,
    ZV_XactRegMgr = 11,
    ZV_XactResd = 12,
    ZV_XactConfigurator = 13,
};
