#!/usr/bin/env python3
"""Opens COUNT connections to a coordinator socket, BATCH at a time, as an unpaired neighbour
would: in turn a silent one, one that writes garbage, one that holds a frame of 2 MiB - 1 bytes
short of its last byte, and one that dribbles one body byte a second. Each is kept until the
server closes it or HOLD seconds pass. Prints how many the server closed and how many it kept
until the end.

Usage: unpaired_peers.py HOST PORT COUNT BATCH HOLD
"""
import asyncio
import os
import struct
import sys

KINDS = ("silent", "garbage", "held", "dribble")


async def hold_until_closed(reader, seconds):
    try:
        data = await asyncio.wait_for(reader.read(65536), seconds)
        while data:
            data = await asyncio.wait_for(reader.read(65536), seconds)
        return True
    except (asyncio.TimeoutError, ConnectionError, OSError):
        return False


async def one(host, port, kind, hold):
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), 5)
    except (asyncio.TimeoutError, OSError):
        return "refused"
    closed = False
    try:
        if kind == "garbage":
            writer.write(os.urandom(64))
            await writer.drain()
            closed = await hold_until_closed(reader, hold)
        elif kind == "held":
            length = 2 * 1024 * 1024 - 1
            writer.write(struct.pack("<II", 0, length))
            writer.write(b"\0" * (length - 1))
            await asyncio.wait_for(writer.drain(), hold)
            closed = await hold_until_closed(reader, hold)
        elif kind == "dribble":
            writer.write(struct.pack("<II", 0, 4096))
            await writer.drain()
            end = asyncio.get_running_loop().time() + hold
            while asyncio.get_running_loop().time() < end:
                writer.write(b"{")
                await writer.drain()
                if await hold_until_closed(reader, 1.0):
                    closed = True
                    break
        else:
            closed = await hold_until_closed(reader, hold)
    except (asyncio.TimeoutError, ConnectionError, OSError):
        closed = True
    finally:
        writer.close()
        try:
            await writer.wait_closed()
        except (ConnectionError, OSError):
            pass
    return "closed" if closed else "kept"


async def main():
    host, port, count, batch, hold = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    tally = {"closed": 0, "kept": 0, "refused": 0}
    done = 0
    while done < count:
        n = min(batch, count - done)
        results = await asyncio.gather(*(one(host, port, KINDS[(done + i) % len(KINDS)], hold) for i in range(n)))
        for result in results:
            tally[result] += 1
        done += n
    print(f"unpaired peers: {count} opened, {tally['closed']} closed by the server, {tally['kept']} kept, "
          f"{tally['refused']} not connected")


asyncio.run(main())
