ardour {
	["type"]    = "dsp",
	name        = "Orvel test pattern",
	category    = "Utility",
	license     = "MIT",
	author      = "Orvel tests",
	description = [[Writes the same pattern into every channel on every cycle: sample i is pattern(i), exact in float.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

-- 37 and 1021 are coprime, so the 1021 values of a cycle's first samples are all different.
function pattern (i)
	return ((i * 37) % 1021) / 1024 - 0.5
end

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		local a = outs[c]:array()
		for i = 1, n_samples do
			a[i] = pattern (i)
		end
	end
end
