// ComRpc_LocalServer: class objects across processes. Once installed, a
// class registered with CLSCTX_LOCAL_SERVER is also served on the
// Unix-domain socket named by its class id in braces in the pipe folder, and
// CoGetClassObject/CoCreateInstance with CLSCTX_LOCAL_SERVER reach a class
// that this process does not hold through that socket, starting its server
// program when nobody listens (note 1).
#ifndef COMRPC_LOCAL_SERVER_H
#define COMRPC_LOCAL_SERVER_H

#include <chrono>
#include <memory>

#include "Com_Base.h"

class ComRpc_Connection;

// Installs the transport's hooks into the object layer: a server program
// calls it before it registers its class objects, a client before it asks
// for one. Further calls do nothing.
void ComRpc_InstallLocalServer();

// Whether a client of `clsid`, served by this process, is at work or on its
// way: a client activating the class holds its notice, a connection waits
// to be taken, or a client's connection is busy (a call runs, an object
// besides the class object is held, or no call came yet within
// ComRpc_Connection::kFirstCallBound (2 s) of its connect). A server that
// ends with its last object asks this first (note 3).
bool ComRpc_ClientsAtWork(REFCLSID clsid);

// How long an activation waits for a started server's socket (30 s unless
// set).
void ComRpc_SetActivationTimeout(std::chrono::milliseconds timeout);

// The connection this process shares for `clsid` (null when none is open):
// for tests and diagnosis.
std::shared_ptr<ComRpc_Connection> ComRpc_ClientConnection(REFCLSID clsid);

// Notes
// 1. Activation. A client connects to "{clsid}" in the pipe folder. When no
//    server listens it reads HKEY_CLASSES_ROOT "CLSID\{clsid}\LocalServer32"
//    (REGDB_E_CLASSNOTREG when it is missing), starts that program with the
//    one argument "-Embedding" in a process session of its own, with the
//    client's environment, standard input and output on the null device and
//    the client's standard error, and tries the socket again until it
//    accepts or the timeout passes (CO_E_SERVER_EXEC_FAILURE). Two clients
//    that start a server at once end on whichever instance took the name;
//    the other instance finds the name taken and ends. A started server that
//    ends before the socket accepts is started again after a short rest:
//    the instance in its way may be one on its way out. When the client
//    reached another instance than the one it started, it sends its own
//    SIGTERM: still on its way (a slow start), that one would otherwise find
//    the name free once the other instance has ended with its clients, and
//    serve nobody. It holds no name yet then: the instance that took the
//    client keeps the name at least until the client's first call. From its
//    first try of the socket until it has connected or given up, the
//    client holds its notice (WB_PipeAnnounceClient), and a server that
//    would end for want of clients waits while one is held: a client that
//    tried before the server listened, or whose own server found another
//    instance in its place, reaches that instance before it ends, so
//    clients started together share one server. A client process has one
//    connection per class, shared by every object made through it, and
//    kept until the server goes; the next activation then connects anew.
//    Activations of one process run one at a time.
// 2. Serving. The socket is listened on by a thread of its own; each client
//    gets a connection whose target 1 is the class object, up to
//    ComRpc_Connection::kMaxServed open at once in the process; one more
//    takes the place of the one silent longest that has no call in work,
//    or, when each has one, is closed at once, and an Error line tells the
//    refused ones at most once a minute (note 3 in ComRpc_Connection.h). A
//    client taken while fewer than WB_DESCRIPTORS_KEPT
//    descriptors are left is closed at once: the process keeps those for
//    its own work. A client that finds the process out of descriptors (accept
//    fails with EMFILE, ENFILE, ENOBUFS or ENOMEM) is refused too: the
//    listener holds one descriptor in reserve (the null device), gives it
//    up to take the client and close it at once, and takes it again; one
//    Error line ("Client refused:", with the error) tells each such
//    episode, which ends with the next client taken. Between two tries the
//    listener rests 100 ms. A client whose connection gets no thread is
//    refused the same way (note 1 in ComRpc_Connection.h). Revoking the
//    class closes the socket and removes its name; connections made before
//    stay. At the end of the process the names are removed; a server that
//    was killed leaves a socket that nobody accepts on, which a client takes
//    for no server and the next server replaces.
// 3. A server that ends once its last object has gone first asks
//    ComRpc_ClientsAtWork, and revokes its class before it ends: a client
//    that connected just before gets its object, and one that comes after
//    finds no socket and starts the next server. The question looks at the
//    notices before it looks for a connection waiting to be taken: a client
//    withdraws its notice only after its connect, so one that withdraws it
//    while the question runs is found waiting (the other way round, it
//    could connect just after the look and withdraw just before the notices
//    are asked, and be missed).

#endif
