#pragma once
// The UDP transport's tuning, one record per process inside the transport
// manager, fixed at construction and read by every UDP connection.

struct ZdpUdpConfig {
    int _maxUnackedPacketsOut = 32;       // send window per stream, in packets
    int _maxPendingPacketsIn = 256;       // receive window per stream, in packets
    double _minRetransmitTimeout = 0.5;   // seconds: lower bound and start value
    double _maxRetransmitTimeout = 5.0;   // seconds: upper bound
    double _rtoFactor = 1.3;              // timeout = factor x smoothed round trip
    int _retransmitScanPeriod = 25;       // ms between two retransmission scans
    int _receiveWaitTimeout = 25;         // ms: longest wait for one datagram
    int _ackSendPeriod = 25;              // ms between acknowledgement batches
    int _connectionIdleTimeout = 15000;   // ms of silence before the connection dies
};
