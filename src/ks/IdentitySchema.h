#pragma once

// Statement texts of the identity file's schema (tables key, cfg and msg; user_version 1), as
// run. The connection's store and the engine's key store both create files of this layout; the
// engine's key table leaves out the phone number. Constants only: any thread may use them.
namespace norvane::ks::schema {

inline constexpr const char* kCreateKey =
    "CREATE TABLE key ( id bigint PRIMARY KEY NOT NULL, phoneNum text, key blob );";
inline constexpr const char* kCreateCfg =
    "CREATE TABLE cfg ( key text PRIMARY KEY NOT NULL, val text );";
inline constexpr const char* kCreateMsg =
    "CREATE TABLE msg ( fromid bigint, toid bigint, msgseq bigint, msg bytea);";
inline constexpr const char* kSetVersion = "pragma user_version = 1;";

}  // namespace norvane::ks::schema
