ardour {
	["type"]    = "dsp",
	name        = "Orvel delay probe",
	category    = "Utility",
	license     = "MIT",
	author      = "Orvel tests",
	description = [[Placed after a chain fed by "Orvel test pattern": finds the delay, 0 to 32 samples, at which
every channel is the pattern exactly; -1 if none is. Shared memory holds it (int 0) and a cycle count (int 1).]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function pattern (i)
	return ((i * 37) % 1021) / 1024 - 0.5
end

local cycles = 0

function dsp_init (rate)
	self:shmem ():allocate (2)
	self:shmem ():atomic_set_int (0, -2)
	self:shmem ():atomic_set_int (1, 0)
end

local function exactAt (a, n, d)
	-- The first 32 samples hold the previous cycle's tail; the pattern restarts every cycle.
	for i = 33, n do
		if a[i] ~= pattern (i - d) then return false end
	end
	return true
end

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		if ins[c] ~= outs[c] then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
	end
	if n_samples < 64 then return end
	local found = -1
	for d = 0, 32 do
		local all = true
		for c = 1, #ins do
			if not exactAt (ins[c]:array (), n_samples, d) then all = false break end
		end
		if all then found = d break end
	end
	cycles = cycles + 1
	self:shmem ():atomic_set_int (0, found)
	self:shmem ():atomic_set_int (1, cycles)
end
