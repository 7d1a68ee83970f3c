// The system calls behind the Winsock layer whose names and argument lists
// are the same in both interfaces (socket and the name lookups), made from
// a file that sees only the system's declarations.
#pragma once
#include <cstdint>

// socket(2) with close-on-exec; -1 with errno.
int hostOsSocket(int family, int type, int protocol);

// Enters a socket made by hostOsSocket among the Winsock layer's sockets.
uint32_t hostSocketAdopt(int fd, int type);

// IPv4 address of a host name into address[4]; 0 or a Winsock lookup error.
int hostOsHostAddress(const char *name, uint8_t address[4], char *canonical, uint32_t canonicalSize);
// Name of an IPv4 address; 0 or a Winsock lookup error.
int hostOsHostName(const uint8_t address[4], char *name, uint32_t size);
// Service port (network order) by name and optional protocol, and back.
int hostOsServiceByName(const char *name, const char *protocol, uint16_t *port, char *protoOut, uint32_t protoSize);
int hostOsServiceByPort(uint16_t port, const char *protocol, char *name, uint32_t size, char *protoOut,
                        uint32_t protoSize);
// Protocol number by name, and back.
int hostOsProtocolByName(const char *name, int *number, char *canonical, uint32_t size);
int hostOsProtocolByNumber(int number, char *name, uint32_t size);
