import { describe, expect, it } from 'vitest';
import { invoke } from '../../../src/core/bridge';

// The native side answers every call with the JSON text of one envelope.
function answerWith(reply: () => Promise<unknown>) {
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { quellmar: { postMessage: reply } },
  };
}

describe('invoke', () => {
  it('resolves with the value of an ok envelope, whatever it holds', async () => {
    answerWith(() => Promise.resolve('{"ok":{"status":{"address":"a1b2c3d4e5"},"peers":[1,2]}}'));
    await expect(invoke('get_snapshot')).resolves.toEqual({ status: { address: 'a1b2c3d4e5' }, peers: [1, 2] });
    answerWith(() => Promise.resolve('{"ok":null}'));
    await expect(invoke('leave_network')).resolves.toBeNull();
  });

  it('posts the call as its JSON text', async () => {
    const posted: unknown[] = [];
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: {
        quellmar: {
          postMessage: (m: unknown) => {
            posted.push(m);
            return Promise.resolve('{"ok":null}');
          },
        },
      },
    };
    await invoke('join_network', { nwid: 'a1b2c3d4e5f60718' });
    expect(posted).toEqual(['{"cmd":"join_network","args":{"nwid":"a1b2c3d4e5f60718"}}']);
  });

  const rejections: [string, () => Promise<unknown>, unknown][] = [
    ['an error envelope: its payload', () => Promise.resolve('{"err":{"kind":"timeout"}}'), { kind: 'timeout' }],
    ['a refusal: its text', () => Promise.resolve('{"refused":"unknown command"}'), 'unknown command'],
    ['an envelope of no known kind', () => Promise.resolve('{"maybe":1}'), 'Unexpected reply to cmd'],
    ['a channel that broke: its message', () => Promise.reject(new Error('page torn down')), 'page torn down'],
  ];
  it.each(rejections)('rejects on %s', async (_name, reply, want) => {
    answerWith(reply);
    await expect(invoke('cmd')).rejects.toEqual(want);
  });

  it('rejects with text, not an exception object, when the reply is not JSON', async () => {
    for (const text of ['', '{"ok":', 'undefined']) {
      answerWith(() => Promise.resolve(text));
      const got = await invoke('cmd').then(
        () => 'resolved',
        (e: unknown) => e,
      );
      expect(typeof got).toBe('string');
      expect(got).not.toBe('resolved');
    }
  });
});
