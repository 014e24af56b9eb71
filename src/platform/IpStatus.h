#pragma once

#include <QString>
#include <QtGlobal>

// The IP status of a probe: Success for an answer, otherwise why there was none. The codes are
// those of the status table the program has always shown and stored (their numbers are part of
// the history file's and the logs' format); ipStatusName gives each one's name.
enum class IpStatus : qint32 {
    Success = 0,
    PingTimeout = 200,
    StatusBase = 11000,
    BufferTooSmall = 11001,
    DestNetUnreachable = 11002,
    DestHostUnreachable = 11003,
    DestProtUnreachable = 11004,
    DestPortUnreachable = 11005,
    NoResources = 11006,
    BadOption = 11007,
    HardwareError = 11008,
    PacketTooBig = 11009,
    RequestTimedOut = 11010,
    BadRequest = 11011,
    BadRoute = 11012,
    TtlExpiredTransit = 11013,
    TtlExpiredReassem = 11014,
    ParamProblem = 11015,
    SourceQuench = 11016,
    OptionTooBig = 11017,
    BadDestination = 11018,
    AddressDeleted = 11019,
    SpecMtuChange = 11020,
    MtuChange = 11021,
    Unload = 11022,
    AddressAdded = 11023,
    GeneralFailure = 11050,
    MaximumIpStatus = 11051,
    Pending = 11255,
    // A host given by name: its name has no answer yet, does not exist, has no address of the
    // family asked for, could not be looked up (the server failed or refused), or no server
    // answered in time.
    NameNotResolved = 11060,
    NameNotFound = 11061,
    NameNoAddress = 11062,
    NameLookupFailed = 11063,
    NameLookupTimedOut = 11064,
};

// The status's name as the grid, the logs, the notifications and the metrics show it
// ("REQUEST_TIMED_OUT"); "UNKNOWN ERROR" for a code outside the table.
QString ipStatusName(IpStatus status);
