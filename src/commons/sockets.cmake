# Plain TCP core shared by the library's servers and the client's TLS channel: non-blocking
# sockets with wakeable waits, a wakeable listener.
nv_add_library(qv_netcore
  SOURCES
  netcore/ConnectionList.h
  netcore/ExerciserEndpoint.cpp
  netcore/ExerciserEndpoint.h
  netcore/NetExceptions.h
  netcore/SocketAddress.cpp
  netcore/SocketAddress.h
  netcore/TcpListener.cpp
  netcore/TcpListener.h
  netcore/TcpSocket.cpp
  netcore/TcpSocket.h
  netcore/WakeableDescriptor.cpp
  netcore/WakeableDescriptor.h
  LIBS qv_commons Threads::Threads)

# Asynchronous and synchronous TCP servers, the delimiter adapter, the reconnecting client.
nv_add_library(qv_sockets
  SOURCES
  asyncclientsock5/AsyncClientSock5.cpp
  asyncclientsock5/AsyncClientSock5.h
  asyncclientsock5/AsyncClientSock5Types.cpp
  asyncclientsock5/AsyncClientSock5Types.h
  asyncserversock/AsyncServerSock.cpp
  asyncserversock/AsyncServerSock.h
  asyncserversock/AsyncServerSockBufferedIncoming.cpp
  asyncserversock/AsyncServerSockBufferedIncoming.h
  asyncserversock/AsyncServerSockCallbacks.h
  asyncserversock/AsyncServerSockExerciser.h
  asyncserversock/AsyncServerSockInstance.cpp
  asyncserversock/AsyncServerSockInstance.h
  asyncserversock/AsyncServerSockWithTokenizer.cpp
  asyncserversock/AsyncServerSockWithTokenizer.h
  asyncserversock/DelimiterSplitter.cpp
  asyncserversock/DelimiterSplitter.h
  syncserversock/SyncServerSock.cpp
  syncserversock/SyncServerSock.h
  LIBS qv_netcore qv_commons)

# Exercisers.
nv_add_program(TestAsyncServerSock
  SOURCES asyncserversock/TestAsyncServerSock_main.cpp LIBS qv_sockets)
nv_add_program(TestAsyncServerSockWithBuffer
  SOURCES asyncserversock/TestAsyncServerSockWithBuffer_main.cpp LIBS qv_sockets)
nv_add_program(TestSyncServerSock
  SOURCES syncserversock/TestSyncServerSock_main.cpp LIBS qv_sockets)

# Registry of named counting locks.
nv_add_library(qv_requestserializer
  SOURCES
  requestserializer/RequestSerializer.cpp
  requestserializer/RequestSerializer.h
  LIBS qv_commons Threads::Threads)

# Packet channel through a drop directory, and its exerciser.
nv_add_library(qv_fic
  SOURCES
  fic/FIC.cpp
  fic/FIC.h
  LIBS qv_commons Threads::Threads)
nv_add_program(TestFIC SOURCES fic/TestFIC_main.cpp LIBS qv_fic)

# Telnet-style line console on the socket core, its demonstration handler and programs.
nv_add_library(qv_telnetserver
  SOURCES
  telnetserver/TelnetServer.cpp
  telnetserver/TelnetServer.h
  telnetserver/TestProcessor.cpp
  telnetserver/TestProcessor.h
  LIBS qv_netcore qv_commons Threads::Threads)
nv_add_program(TelnetServerApp
  SOURCES telnetserver/TelnetServerApp_main.cpp LIBS qv_telnetserver)
nv_add_program(TestApp SOURCES telnetserver/TestApp_main.cpp)
