# Identity hashes drawn from a seed, for ImageWrite.HashesFollowTheSeedRule:
# seed := (seed - 6259) mod 2^14, with 0 replaced by 10125.
def hashes(seed, n):
    out = []
    for _ in range(n):
        seed = (seed - 6259) % 16384
        if seed == 0:
            seed = 10125
        out.append(seed)
    return out

for seed in (1, 6259, 12518):
    print(seed, hashes(seed, 3))
