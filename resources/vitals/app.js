// Polls the server's vitals twice a second and shows them. Absent figures (null) show as a dash.
// (Not named after the folder: the file endpoint strips every leading "/vitals" from a URL.)
"use strict";

const FIELDS = ["latency", "latency_smooth", "throughput", "throughput_smooth", "metered_throughput"];

function show(id, text) {
  document.getElementById(id).textContent = text;
}

function figure(value) {
  return typeof value === "number" ? String(Math.round(value * 100) / 100) : "–";
}

async function refresh() {
  try {
    const reply = await fetch("/api/vitals.json", { cache: "no-store" });
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    const vitals = await reply.json();
    show("connection_type", vitals.connection_type === null ? "No tablet connected" : vitals.connection_type);
    for (const field of FIELDS) show(field, figure(vitals[field]));
    show("status", "Live");
  } catch (error) {
    show("status", "The server does not answer: " + error.message);
  }
}

refresh();
setInterval(refresh, 500);
