#!/usr/bin/env python3
"""A delaying TCP proxy of the bench's own, where the kernel has no netem:
each chunk read is passed on after a delay of its own (MS +- JITTER,
uniform), in order, both ways; a chunk is "lost" with the chance given and
then costs a retransmission on top (Linux's least RTO, 200 ms), as TCP
would repair a lost segment.

  shaping_proxy.py --listen ADDRESS --forward PORT:HOST:PORT [--forward ...]
                   [--delay-ms MS] [--jitter-ms MS] [--loss P] [--seed N]
"""
import argparse
import asyncio
import random

RETRANSMISSION = 0.200


async def pipe(reader, writer, options, rng):
    loop = asyncio.get_running_loop()
    released = 0.0
    queue = asyncio.Queue()

    async def sender():
        while True:
            at, data = await queue.get()
            if data is None:
                break
            wait = at - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    task = asyncio.create_task(sender())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            delay = max(0.0, (options.delay_ms + rng.uniform(-options.jitter_ms, options.jitter_ms)) / 1000)
            if rng.random() < options.loss:
                delay += RETRANSMISSION
            released = max(released, loop.time() + delay)
            await queue.put((released, data))
    except (ConnectionError, OSError):
        pass
    await queue.put((0, None))
    try:
        await task
    except (ConnectionError, OSError):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--forward", action="append", required=True)
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("--jitter-ms", type=float, default=0)
    parser.add_argument("--loss", type=float, default=0)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    rng = random.Random(options.seed)

    async def serve():
        servers = []
        for rule in options.forward:
            port, host, target = rule.split(":")

            async def handle(reader, writer, host=host, target=int(target)):
                try:
                    up_reader, up_writer = await asyncio.open_connection(host, target)
                except OSError:
                    writer.close()
                    return
                await asyncio.gather(pipe(reader, up_writer, options, rng), pipe(up_reader, writer, options, rng))

            servers.append(await asyncio.start_server(handle, options.listen, int(port)))
        print("ready", flush=True)
        await asyncio.gather(*(server.serve_forever() for server in servers))

    asyncio.run(serve())


if __name__ == "__main__":
    main()
