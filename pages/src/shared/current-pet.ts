// The pet chosen on this device (its identity id or conversation id): the pet window writes it,
// the chat window reads it to follow a switch.
export const DEVICE_PET_KEY = 'kittora-current-pet:device-default';
