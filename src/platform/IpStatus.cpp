/*
 * Turns a status code into its fixed upper-case name through one switch, without keeping any
 * state. Each case returns at once, so a value without a case runs on to the fallback at the end.
 * Different causes can share a code, so a name does not always tell which one led to it.
 */
#include "platform/IpStatus.h"

QString ipStatusName(IpStatus status) {
    switch (status) {
    case IpStatus::Success:
        return QStringLiteral("SUCCESS");
    case IpStatus::PingTimeout:
        return QStringLiteral("PING_TIMEOUT");
    case IpStatus::StatusBase:
        return QStringLiteral("STATUS_BASE");
    case IpStatus::BufferTooSmall:
        return QStringLiteral("BUFFER_TOO_SMALL");
    case IpStatus::DestNetUnreachable:
        return QStringLiteral("DEST_NET_UNREACHABLE");
    case IpStatus::DestHostUnreachable:
        return QStringLiteral("DEST_HOST_UNREACHABLE");
    // ICMPv6 errors of type 1 with code 1, 5 or 6 get this name too, not just ICMP's type 3 with
    // code 2.
    case IpStatus::DestProtUnreachable:
        return QStringLiteral("DEST_PROT_UNREACHABLE");
    case IpStatus::DestPortUnreachable:
        return QStringLiteral("DEST_PORT_UNREACHABLE");
    case IpStatus::NoResources:
        return QStringLiteral("NO_RESOURCES");
    case IpStatus::BadOption:
        return QStringLiteral("BAD_OPTION");
    case IpStatus::HardwareError:
        return QStringLiteral("HARDWARE_ERROR");
    case IpStatus::PacketTooBig:
        return QStringLiteral("PACKET_TOO_BIG");
    case IpStatus::RequestTimedOut:
        return QStringLiteral("REQUEST_TIMED_OUT");
    case IpStatus::BadRequest:
        return QStringLiteral("BAD_REQUEST");
    case IpStatus::BadRoute:
        return QStringLiteral("BAD_ROUTE");
    case IpStatus::TtlExpiredTransit:
        return QStringLiteral("TTL_EXPIRED_TRANSIT");
    case IpStatus::TtlExpiredReassem:
        return QStringLiteral("TTL_EXPIRED_REASSEM");
    case IpStatus::ParamProblem:
        return QStringLiteral("PARAM_PROBLEM");
    case IpStatus::SourceQuench:
        return QStringLiteral("SOURCE_QUENCH");
    case IpStatus::OptionTooBig:
        return QStringLiteral("OPTION_TOO_BIG");
    case IpStatus::BadDestination:
        return QStringLiteral("BAD_DESTINATION");
    case IpStatus::AddressDeleted:
        return QStringLiteral("ADDRESS_DELETED");
    case IpStatus::SpecMtuChange:
        return QStringLiteral("SPEC_MTU_CHANGE");
    case IpStatus::MtuChange:
        return QStringLiteral("MTU_CHANGE");
    case IpStatus::Unload:
        return QStringLiteral("UNLOAD");
    case IpStatus::AddressAdded:
        return QStringLiteral("ADDRESS_ADDED");
    // Batch results start out with this value, so it also shows for IPv4 requests when no socket
    // could be opened.
    case IpStatus::GeneralFailure:
        return QStringLiteral("GENERAL_FAILURE");
    case IpStatus::MaximumIpStatus:
        return QStringLiteral("MAXIMUM_IP_STATUS");
    // Its 11255 lies above MaximumIpStatus (11051), which is therefore no upper bound for the
    // codes.
    case IpStatus::Pending:
        return QStringLiteral("PENDING");
    }
    // The enum can hold any qint32, such as a cast 12000, so the function needs a result after the
    // switch.
    return QStringLiteral("UNKNOWN ERROR");
}
