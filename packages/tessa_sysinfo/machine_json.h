// JSON form of the machine description: records as objects of their field names in declaration
// order, the processor architecture and GPU state by name, VCP opcodes as decimal member names.
// Written only.
#pragma once

#include "sorvik_utils/json/codec.h"
#include "tessa_sysinfo/machine.h"
#include "tessa_sysinfo/monitor.h"

namespace sorvik_utils::json::codec {

template <>
struct Codec<tessa_sysinfo::monitor::VcpInfo> {
  static void write(Writer& w, const tessa_sysinfo::monitor::VcpInfo& v);
};

template <>
struct Codec<tessa_sysinfo::monitor::MonitorInfo> {
  static void write(Writer& w, const tessa_sysinfo::monitor::MonitorInfo& v);
};

template <>
struct Codec<tessa_sysinfo::machine::CpuArch> {
  static void write(Writer& w, tessa_sysinfo::machine::CpuArch v) { w.string(tessa_sysinfo::machine::to_string(v)); }
};

template <>
struct Codec<tessa_sysinfo::machine::GpuState> {
  static void write(Writer& w, tessa_sysinfo::machine::GpuState v) { w.string(tessa_sysinfo::machine::to_string(v)); }
};

template <>
struct Codec<tessa_sysinfo::machine::CpuInfo> {
  static void write(Writer& w, const tessa_sysinfo::machine::CpuInfo& v);
};

template <>
struct Codec<tessa_sysinfo::machine::GpuInfo> {
  static void write(Writer& w, const tessa_sysinfo::machine::GpuInfo& v);
};

template <>
struct Codec<tessa_sysinfo::machine::MachineInfo> {
  static void write(Writer& w, const tessa_sysinfo::machine::MachineInfo& v);
};

}  // namespace sorvik_utils::json::codec
